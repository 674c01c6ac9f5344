// The main dialog through the headless screen: start-up, the mode buttons,
// the refused IDs, Enter, Exit, device changes and the data exchange.
#include "tests/dialog/dialog_bench.h"

#include <filesystem>

#include "tool/operations/operation_texts.h"
#include "tool/shell/run_texts.h"

namespace kd5510 {
namespace {

using testing::kConfigurationControls;
using testing::SettingsWithMac;

// Works the dialog as an operator would and checks what it shows, what it sends to the chips and
// what it leaves in MPConf.ini. A settings file and chips meant for start-up have to be in place
// before Show, because start-up fills the fields and the device list from them. The dialog runs on
// its own thread, so a WaitIdle or WaitRunEnd stands between an input and the look at its result.
// Saved values are read back with LoadSettings, not taken from the fields.
class DialogTest : public testing::DialogBench {};

TEST_F(DialogTest, StartWithoutSettingsFileOffersOnlyTheSpiRun) {
  AddChip();
  testing::WriteBytes(dir.File("KD5510.ISO"), std::string(64, '\x5A'));
  Show();

  // "Select All" takes entry 0 and the chips follow, so one chip gives two entries. A fresh chip
  // is listed by its all-zero address.
  EXPECT_EQ(driver().Entries(IDC_DEVICE_LIST), (std::vector<std::string>{"Select All", "000000000000"}));
  EXPECT_EQ(driver().Selection(IDC_DEVICE_LIST), 0);
  for (int id : {IDC_MAC, IDC_LED, IDC_MANU, IDC_PROS, IDC_VID, IDC_PID}) EXPECT_EQ(driver().Text(id), "") << id;
  EXPECT_EQ(driver().Check(IDC_SPI_ENABLE), BST_UNCHECKED);
  EXPECT_EQ(driver().Check(IDC_MODE_EFUSE), BST_UNCHECKED);
  EXPECT_EQ(driver().Check(IDC_MODE_SPI), BST_UNCHECKED);
  for (int id : kConfigurationControls) EXPECT_FALSE(driver().Enabled(id)) << id;
  EXPECT_FALSE(driver().Enabled(IDC_DUMP));
  EXPECT_FALSE(driver().Enabled(IDC_SAVE_CFG));
  EXPECT_TRUE(driver().Enabled(IDC_PROGRAM));

  // With no mode chosen "Program" runs the SPI flash programming: its line
  // names the entry, and it neither logs nor saves.
  ASSERT_TRUE(driver().Click(IDC_PROGRAM));
  ASSERT_TRUE(WaitRunEnd());
  const std::string message = driver().Text(IDC_MESSAGE).value_or("");
  // rfind with position 0 can match only at the start, so this is a starts-with test. The value_or
  // above turns a missing text into a plain mismatch.
  EXPECT_EQ(message.rfind(SPI_ERASING, 0), 0u) << message;
  EXPECT_TRUE(message.ends_with(std::string("Dev:000000000000") + RUN_PROGRAM_SUCCESS)) << message;
  EXPECT_EQ(Picture(), IDB_PASS);
  const auto shown = driver().Picture(IDC_RESULT_PICTURE);
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(shown->image.width, 255);
  EXPECT_EQ(shown->image.height, 250);
  EXPECT_EQ(shown->image.bitsPerPixel, 24);
  EXPECT_FALSE(std::filesystem::exists(dir.File("log.txt")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("MPConf.ini")));
}

TEST_F(DialogTest, EfuseModeWithoutAdapterDisablesProgramButNotDump) {
  // The second argument is the stored mode, read back elsewhere as bmpspi: 0 is Efuse and 1 is
  // SPI. No chip is added, so the list stays empty, without even "Select All". "Program" depends
  // on an adapter being listed, while "Dump" depends on the mode.
  ASSERT_TRUE(SaveSettings(SettingsWithMac("0A1B2C3D4E01", 0)));
  Show();
  EXPECT_EQ(driver().Entries(IDC_DEVICE_LIST), std::vector<std::string>{});
  EXPECT_FALSE(driver().Enabled(IDC_PROGRAM));
  EXPECT_TRUE(driver().Enabled(IDC_DUMP));
  EXPECT_EQ(driver().Check(IDC_MODE_EFUSE), BST_CHECKED);
  EXPECT_EQ(driver().Text(IDC_MAC), "0A1B2C3D4E01");
}

struct RefusalCase {
  // Becomes the end of the test's name, so it must be unique in the list and hold only characters
  // googletest accepts there.
  const char* name;
  int mode;
  const char* storedVid;
  // With nullptr nothing is typed and the stored value is the one checked.
  const char* typedVid;  // typed in Efuse mode only
  const char* storedPid;
  const char* box;  // nullptr: the run starts
};

class RefusedIds : public DialogTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusedIds, ProgramChecksTheWholeIdIgnoringCase) {
  const RefusalCase& c = GetParam();
  DIALOG_SETTINGS stored = SettingsWithMac("0A1B2C3D4E01", c.mode);
  stored.wanted.vid = c.storedVid;
  stored.wanted.pid = c.storedPid;
  ASSERT_TRUE(SaveSettings(stored));
  testing::WriteBytes(dir.File("KD5510.ISO"), std::string(64, '\x5A'));
  testing::ChipEndpoint& chip = AddChip();
  Show();
  // The typed ID replaces the stored one on screen only. Stored "1234" with "0bda" typed must be
  // refused, which shows that the check looks at the field and not at the file.
  if (c.typedVid != nullptr) {
    ASSERT_TRUE(driver().TypeText(IDC_VID, c.typedVid));
  }
  ASSERT_TRUE(driver().WaitIdle());
  // Start-up may already have sent requests to the chip, so the count is taken as a baseline once
  // the dialog is idle. A refused run must leave it unchanged.
  const size_t requestsBefore = chip.Requests().size();

  ASSERT_TRUE(driver().Click(IDC_PROGRAM));
  ASSERT_TRUE(WaitRunEnd());
  if (c.box == nullptr) {
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{});
    // Any result picture will do here: the case is about the run starting, not about how it ends.
    EXPECT_NE(Picture(), 0u);
    EXPECT_GT(chip.Requests().size(), requestsBefore);
    return;
  }
  // Comparing the whole list also proves there was a single box. In VidFirst both IDs are refused,
  // yet only the vendor box may appear.
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{c.box});
  EXPECT_EQ(driver().MessageBoxes().back().type, static_cast<UINT>(MB_OK));
  EXPECT_EQ(chip.Requests().size(), requestsBefore);
  EXPECT_TRUE(driver().Enabled(IDC_PROGRAM));
  EXPECT_EQ(Picture(), 0u);
  EXPECT_FALSE(std::filesystem::exists(dir.File("log.txt")));
}

// 0BDA is refused in any mix of case, while 0BDB, which differs in the last digit alone, passes; a
// comparison of fewer digits would fail that case. 8152 and 8153 do the same for the product ID.
// The SPI cases show that the check applies in that mode too, on stored values, since the ID
// fields are disabled there.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedIds,
    ::testing::Values(RefusalCase{"TypedLowerCaseVid", 0, "1234", "0bda", "ABCD", "Wrong Vendor ID"},
                      RefusalCase{"StoredVidInSpiMode", 1, "0BDA", nullptr, "ABCD", "Wrong Vendor ID"},
                      RefusalCase{"StoredPid", 0, "1234", nullptr, "8152", "Wrong Product ID"},
                      RefusalCase{"VidFirst", 0, "0Bda", nullptr, "8152", "Wrong Vendor ID"},
                      RefusalCase{"NeighbourVidPasses", 0, "0BDB", nullptr, "ABCD", nullptr},
                      RefusalCase{"OtherIdsPassInSpiMode", 1, "1234", nullptr, "8153", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// A mode click saves by itself: the typed fields and the new mode reach the file without "Save"
// being pressed. The click back to Efuse gives the controls back and stores mode 0.
TEST_F(DialogTest, ClickOnSpiDisablesAndSavesWhatWasTyped) {
  ASSERT_TRUE(SaveSettings(SettingsWithMac("0A1B2C3D4E01", 0)));
  AddChip();
  Show();
  for (int id : kConfigurationControls) EXPECT_TRUE(driver().Enabled(id)) << id;
  ASSERT_TRUE(driver().TypeText(IDC_MAC, "0A1B2C3D4E99"));
  ASSERT_TRUE(driver().TypeText(IDC_MANU, "ACME"));
  ASSERT_TRUE(driver().Click(IDC_MODE_SPI));
  ASSERT_TRUE(driver().WaitIdle());

  for (int id : kConfigurationControls) EXPECT_FALSE(driver().Enabled(id)) << id;
  EXPECT_FALSE(driver().Enabled(IDC_DUMP));
  EXPECT_FALSE(driver().Enabled(IDC_SAVE_CFG));
  EXPECT_TRUE(driver().Enabled(IDC_PROGRAM));
  const DIALOG_SETTINGS saved = LoadSettings();
  EXPECT_EQ(saved.wanted.mac, "0A1B2C3D4E99");
  EXPECT_EQ(saved.wanted.manu, "ACME");
  EXPECT_EQ(saved.bmpspi, 1);

  ASSERT_TRUE(driver().Click(IDC_MODE_EFUSE));
  ASSERT_TRUE(driver().WaitIdle());
  for (int id : kConfigurationControls) EXPECT_TRUE(driver().Enabled(id)) << id;
  EXPECT_TRUE(driver().Enabled(IDC_DUMP));
  EXPECT_EQ(LoadSettings().bmpspi, 0);
}

// Another process's run moves the counter on while this dialog is open: a
// save of other fields, or a mode click, writes them on top of the file as
// it is then and never winds the counter back; an address the operator
// typed is saved as typed.
TEST_F(DialogTest, ASaveNeverWindsBackACounterAnotherRunMovedOn) {
  ASSERT_TRUE(SaveSettings(SettingsWithMac("0A1B2C3D4E01", 0)));
  AddChip();
  Show();
  // As another tool's run leaves the file: three boards further on.
  DIALOG_SETTINGS moved = SettingsWithMac("0A1B2C3D4E04", 0);
  // Written behind the open dialog, whose address field still holds the 01 it loaded at start-up.
  ASSERT_TRUE(SaveSettings(moved));

  // Only this field is typed, so the save has to take the address from the file (04) rather than
  // from the untouched field (01).
  ASSERT_TRUE(driver().TypeText(IDC_MANU, "ACME"));
  ASSERT_TRUE(driver().Click(IDC_SAVE_CFG));
  ASSERT_TRUE(driver().WaitIdle());
  EXPECT_EQ(LoadSettings().wanted.mac, "0A1B2C3D4E04");
  EXPECT_EQ(LoadSettings().wanted.manu, "ACME");
  // The field catches up with the file after the save, although nobody typed in it.
  EXPECT_EQ(driver().Text(IDC_MAC), "0A1B2C3D4E04");

  moved.wanted.mac = "0A1B2C3D4E07";
  // SaveSettings is given a complete set of settings, so the name saved a moment ago is repeated
  // here to keep it in the file.
  moved.wanted.manu = "ACME";
  ASSERT_TRUE(SaveSettings(moved));
  ASSERT_TRUE(driver().Click(IDC_MODE_SPI));
  ASSERT_TRUE(driver().WaitIdle());
  EXPECT_EQ(LoadSettings().wanted.mac, "0A1B2C3D4E07");
  EXPECT_EQ(LoadSettings().bmpspi, 1);

  // The address field is disabled in SPI mode, so Efuse mode has to come back before an address
  // can be typed.
  ASSERT_TRUE(driver().Click(IDC_MODE_EFUSE));
  ASSERT_TRUE(driver().WaitIdle());
  ASSERT_TRUE(driver().TypeText(IDC_MAC, "0A1B2C3D4E20"));
  ASSERT_TRUE(driver().Click(IDC_SAVE_CFG));
  ASSERT_TRUE(driver().WaitIdle());
  EXPECT_EQ(LoadSettings().wanted.mac, "0A1B2C3D4E20");
}

TEST_F(DialogTest, EnterInAFieldStartsTheRun) {
  ASSERT_TRUE(SaveSettings(SettingsWithMac("0A1B2C3D4E55", 0)));
  AddChip();
  Show();
  // Entry 1 is the chip itself; entry 0 would run on "Select All" instead.
  ASSERT_TRUE(driver().SelectEntry(IDC_DEVICE_LIST, 1));
  ASSERT_TRUE(driver().TypeText(IDC_MAC, "0A1B2C3D4E55"));
  ASSERT_TRUE(driver().PressEnter());
  ASSERT_TRUE(WaitRunEnd());
  EXPECT_EQ(driver().Text(IDC_MESSAGE), std::string("0A1B2C3D4E55") + RUN_SELECTED_SUCCESS);
  // After the successful run the field moves on to the next address, 55 to 56, while the message
  // keeps the address just written.
  EXPECT_EQ(driver().Text(IDC_MAC), "0A1B2C3D4E56");
  EXPECT_EQ(Picture(), IDB_PASS);
}

class ExitWhileIdle : public DialogTest, public ::testing::WithParamInterface<int> {};

TEST_P(ExitWhileIdle, ClosesAtOnceWithoutSaving) {
  ASSERT_TRUE(SaveSettings(SettingsWithMac("0A1B2C3D4E01", 0)));
  // Taken before Show, so a write during start-up would be noticed as well as one on closing.
  const std::string before = testing::ReadBytes(dir.File("MPConf.ini"));
  AddChip();
  Show();
  // Leaves an unsaved edit behind. Closing must drop it, unlike a mode click, which would save it.
  ASSERT_TRUE(driver().TypeText(IDC_MAC, "0A1B2C3D4E77"));
  switch (GetParam()) {
    case 0: ASSERT_TRUE(driver().Click(IDC_EXIT)); break;
    case 1: ASSERT_TRUE(driver().PressEscape()); break;
    default: ASSERT_TRUE(driver().Close()); break;
  }
  ASSERT_TRUE(driver().WaitClosed());
  // IDOK is expected from all three ways out, Escape included, where a plain MFC dialog would
  // return IDCANCEL.
  EXPECT_EQ(session->Join(), IDOK);
  EXPECT_EQ(testing::ReadBytes(dir.File("MPConf.ini")), before);
}

INSTANTIATE_TEST_SUITE_P(ExitEscapeClose, ExitWhileIdle, ::testing::Values(0, 1, 2));

TEST_F(DialogTest, DeviceChangeRebuildsTheListAndSelectsAll) {
  ASSERT_TRUE(SaveSettings(SettingsWithMac("0A1B2C3D4E01", 0)));
  AddChip();
  AddChip();
  Show();
  ASSERT_EQ(driver().Entries(IDC_DEVICE_LIST).size(), 3u);
  // Moves the selection off entry 0 first; otherwise the later check for 0 could not tell a reset
  // from no change.
  ASSERT_TRUE(driver().SelectEntry(IDC_DEVICE_LIST, 2));
  ASSERT_TRUE(driver().WaitIdle());
  ASSERT_EQ(driver().Selection(IDC_DEVICE_LIST), 2);

  // Removing the chip stands for unplugging it. The DeviceChange that follows is what makes the
  // dialog search again.
  chips.pop_back();
  ASSERT_TRUE(driver().DeviceChange());
  ASSERT_TRUE(driver().WaitIdle());
  EXPECT_EQ(driver().Entries(IDC_DEVICE_LIST), (std::vector<std::string>{"Select All", "000000000000"}));
  EXPECT_EQ(driver().Selection(IDC_DEVICE_LIST), 0);

  chips.clear();
  ASSERT_TRUE(driver().DeviceChange());
  ASSERT_TRUE(driver().WaitIdle());
  EXPECT_EQ(driver().Entries(IDC_DEVICE_LIST), std::vector<std::string>{});
  EXPECT_FALSE(driver().Enabled(IDC_PROGRAM));
}

TEST_F(DialogTest, DataExchangeStopsAtTheFirstOverlongField) {
  // Too long for its control: only a settings file can hold that.
  DIALOG_SETTINGS stored = SettingsWithMac("0A1B2C3D4E01", 0);
  // Six characters against the field's limit of four. The fields are exchanged in a fixed order
  // with mac before led and pid after it, so this one cuts the exchange in the middle.
  stored.wanted.led = "010203";
  stored.wanted.pid = "1111";
  ASSERT_TRUE(SaveSettings(stored));
  AddChip();
  Show();
  EXPECT_EQ(driver().Text(IDC_LED), "010203");
  ASSERT_TRUE(driver().TypeText(IDC_MAC, "0A1B2C3D4E02"));  // before led: copied
  ASSERT_TRUE(driver().TypeText(IDC_PID, "2222"));          // after led: not copied
  ASSERT_TRUE(driver().Click(IDC_SAVE_CFG));
  ASSERT_TRUE(driver().WaitIdle());
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Enter no more than 4 characters."});
  EXPECT_EQ(driver().FocusId(), IDC_LED);
  const DIALOG_SETTINGS saved = LoadSettings();
  // The save goes ahead with what was copied before the exchange stopped: the new mac is stored,
  // while pid keeps its old 1111.
  EXPECT_EQ(saved.wanted.mac, "0A1B2C3D4E02");
  EXPECT_EQ(saved.wanted.pid, "1111");

  // A close attempt fails the same way and the dialog stays open.
  ASSERT_TRUE(driver().Click(IDC_EXIT));
  ASSERT_TRUE(driver().WaitIdle());
  EXPECT_TRUE(driver().IsOpen());
  // The boxes add up over the test: one from the save and one from the attempt to close.
  EXPECT_EQ(BoxTexts().size(), 2u);
}

TEST_F(DialogTest, MinimizedDialogDrawsItsIcon) {
  AddChip();
  Show();
  ASSERT_TRUE(driver().Minimize());
  ASSERT_TRUE(driver().WaitIdle());
  const auto painted = driver().Read([](const mfc::DialogView& v) { return v.Dialog()->painted; });
  // Exactly one drawing is expected, so a second repaint while minimized would fail here.
  ASSERT_EQ(painted.size(), 1u);
  EXPECT_EQ(painted[0].iconResource, IDR_MAINFRAME);
  const auto big = driver().Read([](const mfc::DialogView& v) { return v.Dialog()->bigIcon; });
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(big->resourceId, IDR_MAINFRAME);
}

}  // namespace
}  // namespace kd5510
