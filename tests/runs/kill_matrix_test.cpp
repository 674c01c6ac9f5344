// The tool killed at each control request of a batch over three adapters,
// then the batch run again; and two tools started together in one working
// directory. The tool is the real executable; the chips are served by the
// test, which kills the tool from inside the request it is waiting on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include "tests/support/process/run_program.h"
#include "tests/support/tool/kill_at_request.h"
#include "tests/support/tool/reruns.h"
#include "tests/support/tool/runs_fixture.h"
#include "tool/efuse/efuse_completeness.h"
#include "tool/operations/program_efuse.h"

namespace kd5510 {
namespace {

#ifndef KD5510EFUSE_PATH
#error "KD5510EFUSE_PATH names the tool's executable"
#endif

const std::vector<std::string> kBatch{"program", "--mode", "efuse", "--all"};
const std::vector<std::string> kBatchJson{"program", "--mode", "efuse", "--all", "--json"};
const std::string kFresh = "000000000000";
constexpr char kFirst[] = "0A1B2C3D4E01";

class KillMatrix : public testing::RunsOnChips {
 protected:
  // Fresh chips whose requests are counted together, for the killer.
  void FreshChips(unsigned count) {
    chips.clear();
    for (unsigned i = 0; i < count; ++i) AddChip().OnRequest(killer.Hook());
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

  testing::KillAtRequest killer;
};

// Killed at each request of a batch over three boards, then run again as
// an operator would: no address ever goes on two boards, no half-burned
// board is ever passed, and a board whose area cannot take the burn is
// never written, kill or not.
TEST_F(KillMatrix, NoAddressGoesOnTwoBoardsWhereverTheToolIsKilled) {
  const EFUSE_SETTINGS wanted = testing::SettingsWithMac(kFirst).wanted;
  auto conflicting = testing::ErasedArea();
  conflicting[3] = 0x00;  // where the MAC record's first data byte goes
  for (const bool lastCannotTake : {false, true}) {
    SCOPED_TRACE(lastCannotTake ? "the last board cannot take the burn" : "three fresh boards");
    std::filesystem::remove(dir.File("log.txt"));
    SaveSettings(testing::SettingsWithMac(kFirst));
    std::set<std::string> onBoards;  // across every batch
    const auto started = std::chrono::steady_clock::now();
    size_t index = 0;
    for (;; ++index) {
      SCOPED_TRACE(index);
      FreshChips(3);
      if (lastCannotTake) chips[2]->Chip().SetEfuse(conflicting);
      const bool killed = killer.Run(KD5510EFUSE_PATH, kBatch, index);
      ExpectWholeSettings();

      std::string report;
      // Without a bad board the last rerun burns what is left, or finds
      // every board burned already and does nothing (3).
      const int settled = testing::RerunUntilSettled(KD5510EFUSE_PATH, kBatchJson, report);
      if (lastCannotTake) {
        EXPECT_EQ(settled, 1) << report;
      } else {
        EXPECT_TRUE(settled == 0 || settled == 3) << settled << '\n' << report;
      }
      ExpectWholeSettings();

      std::set<std::string> succeeded;
      for (const testing::LogLine& line : Log()) {
        EXPECT_NE(line.text, "?");
        if (line.outcome == "SUCCESS") {
          EXPECT_TRUE(succeeded.insert(line.text).second) << line.text;
        }
      }
      const uint64_t next = MacValue(SavedMac());
      for (size_t k = 0; k < chips.size(); ++k) {
        const auto& area = chips[k]->Chip().Efuse();
        if (lastCannotTake && k == 2) {
          EXPECT_EQ(area, conflicting) << "a burn the area cannot take was written";
          continue;
        }
        const std::string mac = testing::DecodedMac(area);
        ASSERT_NE(mac, kFresh);
        EXPECT_TRUE(onBoards.insert(mac).second) << mac << " is on two boards";
        EXPECT_EQ(JudgeEfuseArea(area, wanted).state, AreaCompleteness::State::Whole) << mac << ": " << report;
        // Not in the log: the kill came between its burn and its line, and
        // the settings already counted past it.
        if (!succeeded.count(mac)) {
          EXPECT_LT(MacValue(mac), next) << mac;
        }
      }
      if (!killed) break;  // the batch ended before this request
    }
    EXPECT_GT(index, lastCannotTake ? 50u : 100u);  // every request of a batch was a kill point
    std::printf("killed at %zu request indices in %lld s\n", index,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(
                                           std::chrono::steady_clock::now() - started)
                                           .count()));
  }
}

// Two tools in two folders, each with its own counter, started together on
// one adapter: one burns it, the other is refused (or, come late, finds it
// burned); the board ends with one whole record, logged once.
TEST_F(KillMatrix, TwoToolsInTwoFoldersOnOneAdapterBurnItOnce) {
  const std::filesystem::path folders[] = {dir.Path() / "a", dir.Path() / "b"};
  const char* starts[] = {"0A1B2C3D4E01", "0A1B2C3D4E51"};
  int refusals = 0;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    FreshChips(1);
    testing::ChildProcess tools[2];
    for (int k = 0; k < 2; ++k) {
      std::filesystem::remove_all(folders[k]);
      std::filesystem::create_directories(folders[k]);
      testing::WriteBytes(folders[k] / "MPConf.ini",
                          "[CFG]\r\nmac=" + std::string(starts[k]) +
                              "\r\nmanu=ACME\r\npros=NET\r\nvid=1234\r\npid=ABCD\r\nled=0102\r\nbspi=1\r\n"
                              "bmpspi=0\r\n");
    }
    for (int k = 0; k < 2; ++k) {
      testing::SpawnOptions options;
      options.out = folders[k] / "out";
      std::vector<std::string> args{"--chdir=" + folders[k].string(), KD5510EFUSE_PATH};
      args.insert(args.end(), kBatch.begin(), kBatch.end());
      ASSERT_TRUE(tools[k].Start("/usr/bin/env", args, options));
    }
    const int codes[] = {tools[0].Wait(), tools[1].Wait()};
    std::set<std::string> logged;
    for (int k = 0; k < 2; ++k) {
      const std::string out = testing::ReadBytes(folders[k] / "out");
      if (codes[k] == 4) {
        ++refusals;
        EXPECT_NE(out.find("KDUSBNET00 (000000000000)  is held by another run"), std::string::npos) << out;
      } else {
        // 3: the other tool burned the board first, so this one skipped it.
        EXPECT_TRUE(codes[k] == 0 || codes[k] == 3) << codes[k] << '\n' << out;
      }
      for (const testing::LogLine& line : testing::ReadLog(folders[k] / "log.txt")) {
        EXPECT_EQ(line.outcome, "SUCCESS");
        logged.insert(line.text);
      }
    }
    EXPECT_LE((codes[0] == 4) + (codes[1] == 4), 1);
    const auto& area = chips[0]->Chip().Efuse();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(testing::DecodedMac(area), *logged.begin());
    EXPECT_EQ(JudgeEfuseArea(area, EFUSE_SETTINGS{"", "ACME", "NET", "1234", "ABCD", "0102", 1}).state,
              AreaCompleteness::State::Whole);
  }
  std::printf("the second tool was refused in %d of 20 rounds\n", refusals);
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
      EXPECT_EQ(codes[k], 4);
    } else if (codes[k] == 3) {
      // Its run began only once the other had burned every board (a slow
      // start, as under the sanitizers): each board skipped, nothing done.
      std::istringstream lines(outs[k]);
      int skipped = 0;
      for (std::string line; std::getline(lines, line); ++skipped) {
        EXPECT_NE(line.find("already holds a burned MAC: skipped"), std::string::npos) << line;
      }
      EXPECT_EQ(skipped, 6) << outs[k];
    } else {
      EXPECT_EQ(codes[k], 0) << outs[k];
    }
  }
  EXPECT_LE(refused, 1);
  if (refused == 1) {
    // The operator runs the refused batch again: the other batch burned
    // every board, so there is nothing left to do.
    const testing::ProcessResult again = testing::RunProgram(KD5510EFUSE_PATH, kBatch);
    EXPECT_EQ(again.code, 3) << again.out << again.err;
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
