// The tool killed at each control request of a batch over three adapters,
// then the batch run again; and two tools started together in one working
// directory. The tool is the real executable; the chips are served by the
// test, which kills the tool from inside the request it is waiting on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>

#include "tests/support/process/run_program.h"
#include "tests/support/tool/runs_fixture.h"
#include "tool/operations/program_efuse.h"

namespace kd5510 {
namespace {

#ifndef KD5510EFUSE_PATH
#error "KD5510EFUSE_PATH names the tool's executable"
#endif

const std::vector<std::string> kBatch{"program", "--mode", "efuse", "--all"};
const std::string kFresh = "000000000000";
constexpr char kFirst[] = "0A1B2C3D4E01";

class KillMatrix : public testing::RunsOnChips {
 protected:
  // Fresh chips whose requests are counted together; the tool is killed
  // at request `killAt` (from 0) before it is answered.
  void FreshChips(unsigned count) {
    chips.clear();
    requests = 0;
    for (unsigned i = 0; i < count; ++i) {
      AddChip().OnRequest([this](const testing::EndpointRequest&) {
        if (requests.fetch_add(1) != killAt) return;
        pid_t pid;
        while ((pid = victim.load()) == 0) std::this_thread::yield();
        kill(pid, SIGKILL);
      });
    }
  }

  // The whole settings file: every key this test wrote, a MAC of 12 digits.
  void ExpectWholeSettings() {
    const std::string text = testing::ReadBytes(dir.File("MPConf.ini"));
    EXPECT_EQ(text.rfind("[CFG]\r\n", 0), 0u) << text;
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << text;
    const DIALOG_SETTINGS loaded = LoadSettings();
    const DIALOG_SETTINGS wanted = testing::SettingsWithMac(kFirst);
    EXPECT_EQ(loaded.wanted.mac.size(), 12u) << text;
    EXPECT_EQ(loaded.wanted.vid, wanted.wanted.vid) << text;
    EXPECT_EQ(loaded.wanted.led, wanted.wanted.led) << text;
    EXPECT_EQ(loaded.bmpspi, 0) << text;
  }

  std::atomic<size_t> requests{0};
  std::atomic<size_t> killAt{SIZE_MAX};
  std::atomic<pid_t> victim{0};
};

TEST_F(KillMatrix, NoAddressGoesOnTwoBoardsWhereverTheToolIsKilled) {
  SaveSettings(testing::SettingsWithMac(kFirst));
  std::set<std::string> onBoards;  // across every batch
  const auto started = std::chrono::steady_clock::now();
  size_t index = 0;
  for (;; ++index) {
    SCOPED_TRACE(index);
    FreshChips(3);
    killAt = index;
    victim = 0;
    const pid_t pid = testing::Spawn(KD5510EFUSE_PATH, kBatch, "/dev/null", "/dev/null");
    ASSERT_NE(pid, 0);
    victim = pid;
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const bool killed = WIFSIGNALED(status);
    ExpectWholeSettings();

    killAt = SIZE_MAX;
    const testing::ProcessResult rerun = testing::RunProgram(KD5510EFUSE_PATH, kBatch);
    EXPECT_EQ(rerun.code, 0) << rerun.out << rerun.err;
    ExpectWholeSettings();

    std::set<std::string> succeeded;
    for (const testing::LogLine& line : Log()) {
      EXPECT_NE(line.text, "?");
      if (line.outcome == "SUCCESS") {
        EXPECT_TRUE(succeeded.insert(line.text).second) << line.text;
      }
    }
    const uint64_t next = MacValue(SavedMac());
    for (auto& chip : chips) {
      const std::string mac = testing::DecodedMac(chip->Chip().Efuse());
      ASSERT_NE(mac, kFresh);
      EXPECT_TRUE(onBoards.insert(mac).second) << mac << " is on two boards";
      // Not in the log: the kill came between its burn and its line, and
      // the settings already counted past it.
      if (!succeeded.count(mac)) {
        EXPECT_LT(MacValue(mac), next) << mac;
      }
    }
    if (!killed) break;  // the batch ended before this request
  }
  EXPECT_GT(index, 100u);  // every request of a batch of three was a kill point
  std::printf("killed at %zu request indices in %lld s\n", index,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(
                                         std::chrono::steady_clock::now() - started)
                                         .count()));
}

TEST_F(KillMatrix, TwoToolsStartedTogetherGiveSixBoardsSixAddresses) {
  SaveSettings(testing::SettingsWithMac(kFirst));
  FreshChips(6);
  testing::ChildProcess first, second;
  testing::SpawnOptions one, two;
  one.out = dir.File("one.out");
  one.err = dir.File("one.err");
  two.out = dir.File("two.out");
  two.err = dir.File("two.err");
  ASSERT_TRUE(first.Start(KD5510EFUSE_PATH, kBatch, one));
  ASSERT_TRUE(second.Start(KD5510EFUSE_PATH, kBatch, two));
  const int codes[] = {first.Wait(), second.Wait()};
  const std::string outs[] = {testing::ReadBytes(one.out), testing::ReadBytes(two.out)};
  int refused = 0;
  for (int k = 0; k < 2; ++k) {
    if (outs[k].find("MPConf.ini is held by another run") != std::string::npos) {
      ++refused;
      EXPECT_EQ(codes[k], 1);
    } else {
      EXPECT_EQ(codes[k], 0) << outs[k];
    }
  }
  EXPECT_LE(refused, 1);
  if (refused == 1) {
    // The operator runs the refused batch again.
    const testing::ProcessResult again = testing::RunProgram(KD5510EFUSE_PATH, kBatch);
    EXPECT_EQ(again.code, 0) << again.out << again.err;
  }
  std::set<std::string> macs;
  for (auto& chip : chips) macs.insert(testing::DecodedMac(chip->Chip().Efuse()));
  EXPECT_EQ(macs.size(), 6u);
  EXPECT_EQ(macs.count(kFresh), 0u);
  std::set<std::string> logged;
  for (const testing::LogLine& line : Log()) {
    if (line.outcome == "SUCCESS") {
      EXPECT_TRUE(logged.insert(line.text).second) << line.text;
    }
  }
}

}  // namespace
}  // namespace kd5510
