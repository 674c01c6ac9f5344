// A run serving several adapters at once, stopped from outside at points
// spread over its batch: the jobs race each other and the stop. No address
// may go on two boards, every board holds a logged address or none, and the
// settings name an address past every one handed out.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "tests/runs/run_dialog.h"
#include "tests/support/tool/runs_fixture.h"
#include "tool/operations/program_efuse.h"
#include "tool/shell/dialog_ids.h"
#include "tool/shell/program_threads.h"

namespace kd5510 {
namespace {

using testing::RunDialog;

class GangStop : public testing::RunsOnChips {};

TEST_F(GangStop, JobsStoppedAnywhereLeaveNoAddressOnTwoBoards) {
  sim::ChipOptions slow;
  slow.controlLatency = std::chrono::microseconds(300);
  const std::string first = "0A1B2C3D4E01";
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    chips.clear();
    std::filesystem::remove(dir.File("log.txt"));
    for (int i = 0; i < 6; ++i) AddChip(slow);
    SaveSettings(testing::SettingsWithMac(first));

    RunDialog run([](CKD5510EfuseDlg& dlg) { dlg.SetRunJobs(4); });
    ASSERT_TRUE(run.shown);
    run.Start(EfuseProgramThread);
    std::this_thread::sleep_for(std::chrono::milliseconds(round * 8));
    run.dlg.RunStop().Request();
    ASSERT_EQ(run.Finish(), 0u);

    const bool stopped = !run.driver().Enabled(IDC_PROGRAM);
    EXPECT_EQ(run.Picture(), stopped ? 0u : IDB_PASS);
    std::set<std::string> burned;
    for (const auto& line : Log()) {
      EXPECT_NE(line.text, "?") << "a log line is not whole";
      if (line.outcome == "SUCCESS") {
        EXPECT_TRUE(burned.insert(line.text).second) << line.text;
      }
    }
    const uint64_t next = MacValue(SavedMac());
    std::set<std::string> onChips;
    for (auto& chip : chips) {
      const std::string mac = testing::DecodedMac(chip->Chip().Efuse());
      if (mac == "000000000000") continue;
      EXPECT_TRUE(onChips.insert(mac).second) << mac << " is on two boards";
      EXPECT_LT(MacValue(mac), next) << mac << " is not behind the saved address";
    }
    EXPECT_EQ(onChips, burned);
    if (!stopped) {
      EXPECT_EQ(burned.size(), 6u);
    }
  }
}

}  // namespace
}  // namespace kd5510
