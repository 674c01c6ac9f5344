// A run against the dialog's other commands: the commands held off and
// given back, device-change searches waiting for the run, and Exit during a
// run, which gives it a second and then stops it and waits for it.
#include "tests/dialog/dialog_bench.h"

#include <chrono>
#include <filesystem>

#include "tool/operations/operation_texts.h"
#include "tool/shell/run_texts.h"

namespace kd5510 {
namespace {

using testing::SettingsWithMac;

constexpr int kHeldCommands[] = {IDC_SEARCH, IDC_DUMP, IDC_SAVE_CFG, IDC_MODE_EFUSE, IDC_MODE_SPI};

class RunExclusion : public testing::DialogBench {
 protected:
  // Efuse mode on two chips; the first one's requests are held.
  void StartHeldRun(int mode = 0) {
    ASSERT_TRUE(SaveSettings(SettingsWithMac("0A1B2C3D4E01", mode)));
    AddChip();
    AddChip();
    Show();
    gate = std::make_unique<testing::RequestGate>(*dialog);
    gate->Attach(*chips[0]);
    ASSERT_TRUE(driver().Click(IDC_PROGRAM));
    ASSERT_TRUE(gate->WaitArrival());
    ASSERT_TRUE(driver().WaitIdle());
  }
  std::unique_ptr<testing::RequestGate> gate;
};

TEST_F(RunExclusion, CommandsAreHeldOffAndComeBackAsTheModeLeftThem) {
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    chips.clear();
    session.reset();
    dialog.reset();
    StartHeldRun(mode);
    for (int id : kHeldCommands) EXPECT_FALSE(driver().Enabled(id)) << id;
    EXPECT_FALSE(driver().Enabled(IDC_PROGRAM));
    // A grey button ignores the click.
    ASSERT_TRUE(driver().Click(IDC_SEARCH));
    ASSERT_TRUE(driver().WaitIdle());
    EXPECT_EQ(driver().Entries(IDC_DEVICE_LIST).size(), 3u);

    gate->Open();
    ASSERT_TRUE(WaitRunEnd());
    EXPECT_TRUE(driver().Enabled(IDC_SEARCH));
    EXPECT_TRUE(driver().Enabled(IDC_MODE_EFUSE));
    EXPECT_TRUE(driver().Enabled(IDC_MODE_SPI));
    EXPECT_EQ(driver().Enabled(IDC_DUMP), mode == 0);
    EXPECT_EQ(driver().Enabled(IDC_SAVE_CFG), mode == 0);
    EXPECT_TRUE(driver().Enabled(IDC_PROGRAM));
    EXPECT_NE(Picture(), 0u);
  }
}

TEST_F(RunExclusion, DeviceChangeDuringARunSearchesWhenItEnds) {
  StartHeldRun();
  const auto entries = driver().Entries(IDC_DEVICE_LIST);
  ASSERT_EQ(entries.size(), 3u);
  // The second chip goes while the run is on the first.
  chips[1].reset();
  ASSERT_TRUE(driver().DeviceChange());
  ASSERT_TRUE(driver().WaitIdle());
  EXPECT_EQ(driver().Entries(IDC_DEVICE_LIST), entries);

  gate->Open();
  ASSERT_TRUE(WaitRunEnd());
  // The chip shows its burned address only after its next power-up.
  EXPECT_EQ(driver().Entries(IDC_DEVICE_LIST), (std::vector<std::string>{"Select All", "000000000000"}));
  EXPECT_EQ(driver().Selection(IDC_DEVICE_LIST), 0);
  // The run reached the second chip's entry after it had gone: it failed
  // there and said so, and the first chip's address was recorded.
  EXPECT_EQ(Log().front(), (testing::LogLine{"0A1B2C3D4E01", "SUCCESS"}));
}

// The dialog waits one second; here it is given two, and the test times
// its own looks against them: what it sees before the period has passed is
// no race with the timer, and the dialog must not close before it.
TEST_F(RunExclusion, ExitDuringARunWaitsASecondThenStopsTheRun) {
  StartHeldRun();
  EXPECT_EQ(dialog->ExitTimerPeriod(), 1000u);
  constexpr std::chrono::milliseconds kPeriod{2000};
  dialog->SetExitTimerPeriod(static_cast<UINT>(kPeriod.count()));
  const std::string settingsBefore = testing::ReadBytes(dir.File("MPConf.ini"));
  const auto clicked = std::chrono::steady_clock::now();
  ASSERT_TRUE(driver().Click(IDC_EXIT));
  ASSERT_TRUE(driver().WaitIdle());
  // The period has not passed yet: open, and the run not asked to stop.
  const bool open = driver().IsOpen();
  const bool stopRequested = dialog->RunStop().Requested();
  ASSERT_LT(std::chrono::steady_clock::now() - clicked, kPeriod) << "too slow to look before the timer";
  EXPECT_TRUE(open);
  EXPECT_FALSE(stopRequested);

  ASSERT_TRUE(driver().WaitClosed());
  EXPECT_GE(std::chrono::steady_clock::now() - clicked, kPeriod) << "closed before its period had passed";
  EXPECT_EQ(session->Join(), IDOK);
  EXPECT_TRUE(dialog->RunStop().Requested());
  // Stopped before it wrote anything: no line, no picture, nothing saved.
  EXPECT_FALSE(std::filesystem::exists(dir.File("log.txt")));
  EXPECT_EQ(testing::ReadBytes(dir.File("MPConf.ini")), settingsBefore);
  EXPECT_EQ(testing::DecodedMac(chips[0]->Chip().Efuse()), "000000000000");
}

TEST_F(RunExclusion, ProgramAgainRightAfterARunWaitsForItsThread) {
  ASSERT_TRUE(SaveSettings(SettingsWithMac("0A1B2C3D4E01", 0)));
  AddChip();
  Show();
  ASSERT_TRUE(driver().SelectEntry(IDC_DEVICE_LIST, 1));
  // Each click lands as soon as "Program" is back, racing the end of the
  // run before it: the old worker is disposed of first, every time.
  for (int k = 0; k < 5; ++k) {
    ASSERT_TRUE(driver().WaitUntil([](const mfc::DialogView& v) { return v.Enabled(IDC_PROGRAM); }));
    ASSERT_TRUE(driver().Click(IDC_PROGRAM));
  }
  ASSERT_TRUE(driver().WaitIdle());
  ASSERT_TRUE(WaitRunEnd());
  const auto log = Log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), (testing::LogLine{"0A1B2C3D4E01", "SUCCESS"}));
}

}  // namespace
}  // namespace kd5510
