// Ending a run from outside: the stop request races the run's requests at
// every point of a batch. The run must end before its next read pass, show
// nothing, and leave the settings naming the first address it did not burn;
// an adapter it had begun to write is finished and recorded first.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/control_codes.h"
#include "tests/runs/run_dialog.h"
#include "tests/support/tool/runs_fixture.h"
#include "tool/operations/program_efuse.h"
#include "tool/shell/program_threads.h"
#include "tool/shell/dialog_ids.h"

namespace kd5510 {
namespace {

using testing::RunDialog;
using testing::SettingsWithMac;

class RunStop : public testing::RunsOnChips {
 protected:
  size_t RequestsSoFar() {
    size_t total = 0;
    for (auto& chip : chips) total += chip->Requests().size();
    return total;
  }
};

TEST_F(RunStop, EfuseBatchEndsBetweenRequestsWhereverTheStopLands) {
  sim::ChipOptions slow;
  slow.controlLatency = std::chrono::microseconds(300);
  for (int round = 0; round < 16; ++round) {
    SCOPED_TRACE(round);
    chips.clear();
    std::filesystem::remove(dir.File("log.txt"));
    for (int i = 0; i < 3; ++i) AddChip(slow);
    const std::string first = "0A1B2C3D4E01";
    SaveSettings(SettingsWithMac(first));

    RunDialog run;
    ASSERT_TRUE(run.shown);
    run.Start(EfuseProgramThread);
    std::this_thread::sleep_for(std::chrono::milliseconds(round * 10));
    run.dlg.RunStop().Request();
    const size_t atStop = RequestsSoFar();
    ASSERT_EQ(run.Finish(), 0u);

    // At most the request on its way when the stop came, or the rest of the
    // records and their read-back on an adapter being written.
    EXPECT_LE(RequestsSoFar(), atStop + 1 + 2 * 3);
    const bool stopped = !run.driver().Enabled(IDC_PROGRAM);
    if (stopped) {
      EXPECT_EQ(run.Picture(), 0u);
      EXPECT_EQ(run.driver().Text(IDC_MESSAGE), "");
    } else {
      EXPECT_EQ(run.Picture(), IDB_PASS);  // the batch was done before the stop
    }
    // Every success logged is behind the saved address, and no address went twice.
    std::string next = first;
    std::set<std::string> burned;
    for (const auto& line : Log()) {
      EXPECT_EQ(line.outcome, "SUCCESS");
      EXPECT_EQ(line.text, next);
      EXPECT_TRUE(burned.insert(line.text).second);
      next = CountUpMac(next);
    }
    EXPECT_EQ(SavedMac(), next);
    // Every chip holds a logged address or none: nothing was left half written.
    std::set<std::string> onChips;
    for (auto& chip : chips) {
      const std::string mac = testing::DecodedMac(chip->Chip().Efuse());
      if (mac != "000000000000") onChips.insert(mac);
    }
    EXPECT_EQ(onChips, burned);
  }
}

// The stop lands on a chosen request of the only adapter.
struct StopCase {
  const char* name;
  uint32_t code;  // the stop comes with the first request of this code...
  size_t nth;     // ...or with the nth of them (from 1)
  bool burned;    // whether the adapter ends up programmed and recorded
};

TEST_F(RunStop, StopDuringTheReadPassWritesNothingButDuringTheWritesFinishesTheAdapter) {
  const StopCase cases[] = {
      {"read pass", IOCTL_READ_EFUSE, 10, false},
      {"first write", IOCTL_WRITE_EFUSE, 1, true},
      {"read-back", IOCTL_READ_EFUSE, 49, true},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.name);
    chips.clear();
    std::filesystem::remove(dir.File("log.txt"));
    testing::ChipEndpoint& chip = AddChip();
    AddChip();
    SaveSettings(SettingsWithMac("0A1B2C3D4E01"));
    RunDialog run;
    ASSERT_TRUE(run.shown);
    size_t seen = 0;
    chip.OnRequest([&](const testing::EndpointRequest& request) {
      if (request.code() == c.code && ++seen == c.nth) run.dlg.RunStop().Request();
    });
    run.Start(EfuseProgramThread);
    ASSERT_EQ(run.Finish(), 0u);

    EXPECT_FALSE(run.driver().Enabled(IDC_PROGRAM));
    EXPECT_EQ(run.Picture(), 0u);
    EXPECT_EQ(run.driver().Text(IDC_MESSAGE), "");
    EXPECT_EQ(chips[1]->Requests().size(), 2u);  // the second adapter was never begun
    if (c.burned) {
      EXPECT_EQ(testing::DecodedMac(chip.Chip().Efuse()), "0A1B2C3D4E01");
      EXPECT_EQ(Log(), (std::vector<testing::LogLine>{{"0A1B2C3D4E01", "SUCCESS"}}));
      EXPECT_EQ(SavedMac(), "0A1B2C3D4E02");
    } else {
      EXPECT_EQ(chip.Chip().Efuse(), testing::ErasedArea());
      EXPECT_TRUE(Log().empty());
      EXPECT_EQ(SavedMac(), "0A1B2C3D4E01");
    }
  }
}

}  // namespace
}  // namespace kd5510
