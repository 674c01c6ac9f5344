// A batch whose tool is killed after its first adapter succeeded, the
// finished board taken off the bench and the batch run again: every board
// must end up with an address of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/host/host_process.h"
#include "tests/support/tool/runs_fixture.h"

namespace kd5510 {
namespace {

#ifndef KD5510EFUSE_PATH
#error "KD5510EFUSE_PATH names the tool's executable"
#endif

// The operator's batch: every listed adapter, in Efuse mode, with the
// settings of the working directory.
const std::vector<std::string> kBatch{"program", "--mode", "efuse", "--all"};

using testing::LogLine;

// Each control transfer takes this long, so an adapter takes a good part
// of a second and the kill lands between the first and the third.
constexpr unsigned kUsbLatencyUs = 3000;

TEST(BatchKill, BoardsOfAKilledBatchAndItsRerunHoldDistinctAddresses) {
  // The working directory of both batches.
  testing::TempDir dir{testing::WorkingDirectory::kInside};
  testing::HostProcess host;
  setenv("KD5510_DEVICE_DIR", host.DeviceDir().c_str(), 1);
  ASSERT_TRUE(host.Start(3, kUsbLatencyUs));
  SaveSettings(testing::SettingsWithMac("0A1B2C3D4E01"));

  const pid_t first = testing::Spawn(KD5510EFUSE_PATH, kBatch, dir.File("first.out"), dir.File("first.err"));
  ASSERT_NE(first, 0);
  // Killed as soon as the log shows the first board done.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (testing::ReadLog(dir.File("log.txt")).empty()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << testing::ReadBytes(dir.File("first.err"));
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  kill(first, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(first, &status, 0), first);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_EQ(testing::ReadLog(dir.File("log.txt")), (std::vector<LogLine>{{"0A1B2C3D4E01", "SUCCESS"}}))
      << "the kill came too late to test anything";

  ASSERT_TRUE(host.Ctl({"unplug", "0"}));
  ASSERT_TRUE(host.WaitEndpoint(0, false));
  const testing::ProcessResult second = testing::RunProgram(KD5510EFUSE_PATH, kBatch);
  EXPECT_EQ(second.code, 0) << second.out << second.err;
  host.Stop();

  std::set<std::string> macs;
  for (unsigned chip = 0; chip < 3; ++chip) macs.insert(testing::DecodedMac(host.EfuseState(chip)));
  EXPECT_EQ(macs, (std::set<std::string>{"0A1B2C3D4E01", "0A1B2C3D4E02", "0A1B2C3D4E03"}));
  EXPECT_EQ(LoadSettings().wanted.mac, "0A1B2C3D4E04");
  unsetenv("KD5510_DEVICE_DIR");
}

}  // namespace
}  // namespace kd5510
