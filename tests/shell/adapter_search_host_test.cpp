// The search and the efuse wrappers end to end: kd5510d with simulated
// chips behind real control endpoints.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/win32/win32.h"
#include "tests/shell/running_efuse_dialog.h"
#include "tests/support/host/host_process.h"
#include "tests/support/process/temp_dir.h"
#include "tests/support/tool/efuse_area.h"
#include "tool/shell/dialog_ids.h"

namespace kd5510 {
namespace {

using testing::HostProcess;
using testing::RunningEfuseDialog;

// The MAC text of a chip whose efuse has not been burned.
const std::string kFresh = "000000000000";

// Runs the tool's code against a real host process. The environment variable leads it to the
// host's endpoints and has to be set before a slot is opened or a dialog searches.
class SearchOnHost : public ::testing::Test {
 protected:
  SearchOnHost() { setenv("KD5510_DEVICE_DIR", host.DeviceDir().c_str(), 1); }
  ~SearchOnHost() override { unsetenv("KD5510_DEVICE_DIR"); }

  // Also the working directory, for MPConf.ini.
  testing::TempDir dir{testing::WorkingDirectory::kInside};
  // Declared after the directory, so it is destroyed first, while the directory still exists.
  HostProcess host;
};

TEST_F(SearchOnHost, OneAdapterOnSlotFive) {
  ASSERT_TRUE(host.Start(6));
  // Six chips are started and the first five pulled, which leaves one adapter in a slot that
  // differs from its list position.
  for (unsigned chip = 0; chip < 5; ++chip) ASSERT_TRUE(host.Ctl({"unplug", std::to_string(chip)}));
  // Waits until the endpoints are really gone; otherwise the dialog's search could still find one
  // of them.
  for (unsigned slot = 0; slot < 5; ++slot) ASSERT_TRUE(host.WaitEndpoint(slot, false));

  RunningEfuseDialog running;
  ASSERT_TRUE(running.shown);
  auto& driver = running.driver();
  EXPECT_EQ(driver.Entries(IDC_DEVICE_LIST), (std::vector<std::string>{"Select All", kFresh}));
  EXPECT_EQ(driver.Selection(IDC_DEVICE_LIST), 0);
  // Position 0 is "Select All" and stands for ALL_ADAPTERS, not for slot 0.
  EXPECT_EQ(running.dlg.GetSelectedAdapter(), ALL_ADAPTERS);
  EXPECT_TRUE(driver.Enabled(IDC_PROGRAM));

  ASSERT_TRUE(driver.SelectEntry(IDC_DEVICE_LIST, 1));
  ASSERT_TRUE(driver.WaitIdle());
  EXPECT_EQ(running.dlg.GetSelectedAdapter(), 5);
  // Only the slot with an adapter may stay open after the search.
  for (int slot = 0; slot < ADAPTER_SLOTS; ++slot) {
    EXPECT_EQ(running.dlg.m_adapters[slot].IsOpen(), slot == 5) << slot;
  }
}

TEST_F(SearchOnHost, SearchThatFindsNoneEmptiesTheListAndTheArea) {
  ASSERT_TRUE(host.Start(1));
  // The message is set before the dialog is shown, as if left by an earlier run, so there is text
  // for the later search to clear.
  RunningEfuseDialog running([](CKD5510EfuseDlg& dlg) { dlg.m_message = "last report"; });
  ASSERT_TRUE(running.shown);
  auto& driver = running.driver();
  ASSERT_EQ(driver.Entries(IDC_DEVICE_LIST).size(), 2u);
  EXPECT_EQ(driver.Text(IDC_MESSAGE), "last report");
  EXPECT_TRUE(driver.Visible(IDC_RESULT_PICTURE));

  ASSERT_TRUE(host.Ctl({"unplug", "0"}));
  ASSERT_TRUE(host.WaitEndpoint(0, false));
  ASSERT_TRUE(driver.Click(IDC_SEARCH));
  ASSERT_TRUE(driver.WaitIdle());
  EXPECT_TRUE(driver.Entries(IDC_DEVICE_LIST).empty());
  EXPECT_EQ(driver.Selection(IDC_DEVICE_LIST), -1);
  // With an empty list the selection is NO_ADAPTER, which is distinct from ALL_ADAPTERS.
  EXPECT_EQ(running.dlg.GetSelectedAdapter(), NO_ADAPTER);
  EXPECT_FALSE(driver.Enabled(IDC_PROGRAM));
  EXPECT_FALSE(driver.Enabled(IDC_DUMP));
  EXPECT_FALSE(driver.Visible(IDC_RESULT_PICTURE));
  EXPECT_EQ(driver.Text(IDC_MESSAGE), "");
  // The search clears the text on screen but leaves the member as it was, so the two differ from
  // here on.
  EXPECT_EQ(running.dlg.m_message, "last report");
  // The slot was open from the first search. The second closes it when the adapter is gone.
  EXPECT_FALSE(running.dlg.m_adapters[0].IsOpen());

  // The adapter comes back: listed again, "Program" enabled and focused,
  // "Dump" enabled whatever the mode.
  ASSERT_TRUE(host.Ctl({"plug", "0"}));
  ASSERT_TRUE(host.WaitEndpoint(0, true));
  ASSERT_TRUE(driver.Click(IDC_SEARCH));
  ASSERT_TRUE(driver.WaitIdle());
  EXPECT_EQ(driver.Entries(IDC_DEVICE_LIST), (std::vector<std::string>{"Select All", kFresh}));
  EXPECT_EQ(driver.Selection(IDC_DEVICE_LIST), 0);
  EXPECT_TRUE(driver.Enabled(IDC_PROGRAM));
  EXPECT_TRUE(driver.Enabled(IDC_DUMP));
  EXPECT_EQ(driver.FocusId(), IDC_PROGRAM);
}

// Fresh adapters all read the same MAC; each entry still reaches its own.
TEST_F(SearchOnHost, SeveralFreshAdaptersResolveToTheirOwnSlots) {
  ASSERT_TRUE(host.Start(3));
  RunningEfuseDialog running;
  ASSERT_TRUE(running.shown);
  auto& driver = running.driver();
  EXPECT_EQ(driver.Entries(IDC_DEVICE_LIST), (std::vector<std::string>{"Select All", kFresh, kFresh, kFresh}));
  for (int position = 1; position <= 3; ++position) {
    // Entries are resolved by position. Going by the text would lead all three to slot 0, since
    // their MACs are equal.
    EXPECT_EQ(running.dlg.SlotOfListEntry(position), position - 1);
    ASSERT_TRUE(driver.SelectEntry(IDC_DEVICE_LIST, position));
    ASSERT_TRUE(driver.WaitIdle());
    EXPECT_EQ(running.dlg.GetSelectedAdapter(), position - 1);
  }
  // Position 0 is "Select All" and position 4 lies behind the last of the three entries. Neither
  // belongs to a single slot.
  EXPECT_EQ(running.dlg.SlotOfListEntry(0), NO_ADAPTER);
  EXPECT_EQ(running.dlg.SlotOfListEntry(4), NO_ADAPTER);
  // A lookup by text still finds the first slot with that text.
  EXPECT_EQ(running.dlg.FindAdapterByMac(kFresh.c_str()), 0);
}

TEST_F(SearchOnHost, BurnedMacsAreListedByTheirText) {
  // The efuse contents are put in place before the host starts, because a chip takes its MAC from
  // them at power-on. Chip 0 is left fresh.
  host.WriteEfuseState(1, testing::EfuseAreaWithMac("001122334455"));
  host.WriteEfuseState(2, testing::EfuseAreaWithMac("0A1B2C3D4E5F"));
  ASSERT_TRUE(host.Start(3));
  RunningEfuseDialog running;
  ASSERT_TRUE(running.shown);
  EXPECT_EQ(running.driver().Entries(IDC_DEVICE_LIST),
            (std::vector<std::string>{"Select All", kFresh, "001122334455", "0A1B2C3D4E5F"}));
  EXPECT_EQ(running.dlg.FindAdapterByMac("001122334455"), 1);
  // The lookup ignores letter case. The next one differs only in its last digit and must find
  // nothing.
  EXPECT_EQ(running.dlg.FindAdapterByMac("0a1b2c3d4e5f"), 2);
  EXPECT_EQ(running.dlg.FindAdapterByMac("0A1B2C3D4E50"), NO_ADAPTER);
}

// Uses the same host and directory under a suite name of its own, for tests that work on a slot
// without a dialog.
class EfuseOnHost : public SearchOnHost {};

TEST_F(EfuseOnHost, WriteFailingOnTheThirdUnitLeavesTwoUnitsWritten) {
  ASSERT_TRUE(host.Start(1));
  CAdapterDevice slot;
  ASSERT_TRUE(slot.Open(0));
  // Words 92..95 are the area's last; the unit at word 96 lies behind it.
  const uint8_t data[12] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x0F, 0x1E, 0x2D, 0x3C};
  // The units go to words 92, 94 and 96. The area ends with word 95, so the third is refused and
  // the call fails after eight bytes have been written.
  EXPECT_FALSE(WriteEfuse(slot, 92, sizeof data, data));

  std::array<uint8_t, EFUSE_AREA_SIZE> area{};
  ASSERT_TRUE(ReadEfuse(slot, 0, EFUSE_AREA_SIZE, area.data()));
  // Word 92 is byte 184. The bytes before it must still be blank, and the last eight hold the
  // first two units.
  for (size_t i = 0; i < 184; ++i) ASSERT_EQ(area[i], 0xFF) << i;
  EXPECT_EQ(std::vector<uint8_t>(area.begin() + 184, area.end()), std::vector<uint8_t>(data, data + 8));
}

TEST_F(EfuseOnHost, MacBurnedThroughWriteEfuseShowsAfterReplug) {
  ASSERT_TRUE(host.Start(1));
  CAdapterDevice slot;
  ASSERT_TRUE(slot.Open(0)) << "error " << GetLastError() << "\n" << host.Log();
  EXPECT_EQ(slot.GetMacText(), kFresh);
  // Bytes left 0xFF leave their bits as they are.
  const std::array<uint8_t, EFUSE_AREA_SIZE> burned = testing::EfuseAreaWithMac("001122334455");
  ASSERT_TRUE(WriteEfuse(slot, 0, EFUSE_AREA_SIZE, burned.data()));
  // The chip takes its efuse only at power-on.
  ASSERT_TRUE(slot.ReadMac());
  EXPECT_EQ(slot.GetMacText(), kFresh);

  // The slot is closed before the replug, so the loop below opens the endpoint that comes back and
  // does not hold on to the old one.
  slot.Close();
  ASSERT_TRUE(host.Ctl({"replug", "0"}));
  bool reopened = false;
  // The adapter does not return at once, so opening is tried again until the new MAC is read or
  // the time is up.
  for (auto deadline = std::chrono::steady_clock::now() + testing::kHostWait;
       !reopened && std::chrono::steady_clock::now() < deadline;) {
    // Open reads the MAC anew, so the text can be compared right after it. When Open fails the
    // text is not looked at, as it may be an older one.
    reopened = slot.Open(0) && slot.GetMacText() == "001122334455";
    if (!reopened) std::this_thread::sleep_for(testing::kHostPollPeriod);
  }
  EXPECT_TRUE(reopened) << slot.GetMacText() << "\n" << host.Log();
}

}  // namespace
}  // namespace kd5510
