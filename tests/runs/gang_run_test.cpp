// Several adapters served at once by the real tool (program --jobs N), on
// chip models the test serves: each board's own address in list order,
// whole log lines, the flash of each as the image; a kill anywhere in such
// a batch and its reruns never put one address on two boards; an adapter
// pulled in the middle fails alone.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include "tests/support/process/run_program.h"
#include "tests/support/tool/kill_at_request.h"
#include "tests/support/tool/reruns.h"
#include "tests/support/tool/runs_fixture.h"
#include "tool/efuse/adapter_claim.h"
#include "tool/efuse/efuse_completeness.h"
#include "tool/operations/program_efuse.h"
#include "tool/operations/spi_flash.h"

namespace kd5510 {
namespace {

#ifndef KD5510EFUSE_PATH
#error "KD5510EFUSE_PATH names the tool's executable"
#endif

constexpr char kFirst[] = "0A1B2C3D4E01";
const std::string kFresh = "000000000000";

std::vector<std::string> Program(const char* mode, std::vector<std::string> more) {
  std::vector<std::string> args{"program", "--mode", mode};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

std::string NthAddress(unsigned n) {
  std::string mac = kFirst;
  for (unsigned k = 0; k < n; ++k) mac = CountUpMac(mac);
  return mac;
}

// Bytes that differ from page to page, so a page written to the wrong place shows.
std::string ImageBytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t k = 0; k < size; ++k) bytes[k] = static_cast<char>((k * 7 + k / 256) & 0xFF);
  return bytes;
}

class GangRun : public testing::RunsOnChips {
 protected:
  void FreshChips(unsigned count) {
    chips.clear();
    for (unsigned k = 0; k < count; ++k) AddChip();
  }
  void ExpectFlashHolds(unsigned chip, const std::string& image) {
    const std::vector<uint8_t> flash = chips[chip]->Chip().Flash();
    ASSERT_GE(flash.size(), SPI_IMAGE_PREFIX_SIZE + image.size());
    for (size_t k = 0; k < SPI_IMAGE_PREFIX_SIZE + image.size(); ++k) {
      const uint8_t want = k < SPI_IMAGE_PREFIX_SIZE ? 0 : static_cast<uint8_t>(image[k - SPI_IMAGE_PREFIX_SIZE]);
      ASSERT_EQ(flash[k], want) << "chip " << chip << ", flash address " << k;
    }
  }
};

// Which board gets which address: --all takes the list order, a list the
// order it was given in; boards not named stay fresh.
TEST_F(GangRun, EveryBoardHoldsItsOwnAddressInTheOrderListed) {
  struct Case {
    const char* name;
    std::vector<std::string> choice;
    std::vector<int> nth;  // per chip: the address it gets (0 = first), -1 = left fresh
  };
  const Case cases[] = {
      {"all eight", {"--all", "--jobs", "8"}, {0, 1, 2, 3, 4, 5, 6, 7}},
      {"a list", {"--slot", "5", "--slot", "2", "--device", "000000000000", "--jobs", "3"}, {2, -1, 1, -1, -1, 0, -1, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir.File("log.txt"));
    SaveSettings(testing::SettingsWithMac(kFirst));
    FreshChips(8);
    const testing::ProcessResult run = testing::RunProgram(KD5510EFUSE_PATH, Program("efuse", c.choice));
    ASSERT_EQ(run.code, 0) << run.out << run.err;

    std::set<std::string> expected;
    for (size_t chip = 0; chip < chips.size(); ++chip) {
      const auto& area = chips[chip]->Chip().Efuse();
      if (c.nth[chip] < 0) {
        EXPECT_EQ(testing::DecodedMac(area), kFresh) << "chip " << chip;
        continue;
      }
      const std::string mac = NthAddress(static_cast<unsigned>(c.nth[chip]));
      expected.insert(mac);
      EXPECT_EQ(testing::DecodedMac(area), mac) << "chip " << chip;
      EXPECT_EQ(JudgeEfuseArea(area, testing::SettingsWithMac(mac).wanted).state, AreaCompleteness::State::Whole);
      EXPECT_NE(run.out.find("Dev:" + mac + "  Program sucess\n"), std::string::npos) << run.out;
    }
    std::set<std::string> logged;
    for (const testing::LogLine& line : Log()) {
      EXPECT_EQ(line.outcome, "SUCCESS") << line.text;
      EXPECT_TRUE(logged.insert(line.text).second) << line.text << " logged twice";
    }
    EXPECT_EQ(logged, expected);
    EXPECT_EQ(SavedMac(), NthAddress(static_cast<unsigned>(expected.size())));
  }
}

// An adapter another run holds is left alone before its area is read; the
// adapters after it still get their addresses in order, and the run ends.
TEST_F(GangRun, AnAdapterHeldByAnotherRunIsLeftAloneAndTheOthersGoOnInOrder) {
  SaveSettings(testing::SettingsWithMac(kFirst));
  FreshChips(4);
  AdapterClaim other;
  ASSERT_EQ(other.Take(1), ClaimResult::Held);
  const testing::ProcessResult run = testing::RunProgram(KD5510EFUSE_PATH, Program("efuse", {"--all", "--jobs", "4"}));
  EXPECT_EQ(run.code, 4) << run.out << run.err;  // held, nothing failed
  EXPECT_NE(run.out.find("Dev:KDUSBNET01 (000000000000)  is held by another run: left alone"), std::string::npos)
      << run.out;
  EXPECT_EQ(testing::DecodedMac(chips[0]->Chip().Efuse()), NthAddress(0));
  EXPECT_EQ(testing::DecodedMac(chips[1]->Chip().Efuse()), kFresh);
  EXPECT_EQ(testing::DecodedMac(chips[2]->Chip().Efuse()), NthAddress(1));
  EXPECT_EQ(testing::DecodedMac(chips[3]->Chip().Efuse()), NthAddress(2));
}

// Addresses are reserved as many at a time as there are jobs; at the top of
// the board addresses the run stops at the first group address, and the
// saved counter is the next address, not the end of the reserved window.
TEST_F(GangRun, AtTheLastBoardAddressTheRunStopsAndSavesTheNextAddress) {
  SaveSettings(testing::SettingsWithMac("FEFFFFFFFFFE"));
  FreshChips(4);
  const testing::ProcessResult run = testing::RunProgram(KD5510EFUSE_PATH, Program("efuse", {"--all", "--jobs", "4"}));
  EXPECT_EQ(run.code, 1) << run.out << run.err;  // the third board would get a group address
  EXPECT_NE(run.out.find("Dev:FF0000000000  is no address a board may get (a group address): nothing burned"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(testing::DecodedMac(chips[0]->Chip().Efuse()), "FEFFFFFFFFFE");
  EXPECT_EQ(testing::DecodedMac(chips[1]->Chip().Efuse()), "FEFFFFFFFFFF");
  for (const unsigned chip : {2u, 3u}) EXPECT_EQ(testing::DecodedMac(chips[chip]->Chip().Efuse()), kFresh);
  EXPECT_EQ(SavedMac(), "FF0000000000");
}

TEST_F(GangRun, EightFlashesReadBackAsTheImageAndEachAdapterIsReportedWithItsTimes) {
  SaveSettings(testing::SettingsWithMac(kFirst, 1));
  FreshChips(8);
  const std::string image = ImageBytes(5000);
  testing::WriteBytes(dir.File("KD5510.ISO"), image);
  const testing::ProcessResult run =
      testing::RunProgram(KD5510EFUSE_PATH, Program("spi", {"--all", "--jobs", "8", "--json"}));
  ASSERT_EQ(run.code, 0) << run.out << run.err;
  const nlohmann::json doc = nlohmann::json::parse(run.out);
  EXPECT_EQ(doc["outcome"], "pass");
  ASSERT_EQ(doc["adapters"].size(), 8u);
  std::set<std::string> devices;
  for (const auto& adapter : doc["adapters"]) {
    EXPECT_EQ(adapter["outcome"], "pass") << adapter.dump();
    EXPECT_TRUE(adapter["started"].is_string() && adapter["ended"].is_string()) << adapter.dump();
    EXPECT_LE(adapter["started"].get<std::string>(), adapter["ended"].get<std::string>());
    devices.insert(adapter["device"].get<std::string>());
  }
  EXPECT_EQ(devices.size(), 8u);
  for (unsigned chip = 0; chip < 8; ++chip) ExpectFlashHolds(chip, image);
  EXPECT_FALSE(std::filesystem::exists(dir.File("log.txt")));
}

TEST_F(GangRun, AnAdapterPulledInTheMiddleFailsAloneAndTheRunSaysSo) {
  SaveSettings(testing::SettingsWithMac(kFirst, 1));
  FreshChips(4);
  const std::string image = ImageBytes(16384);
  testing::WriteBytes(dir.File("KD5510.ISO"), image);
  // Well into its page stream, after the search and the erase.
  chips[2]->Removal().Arm(60);
  const testing::ProcessResult run =
      testing::RunProgram(KD5510EFUSE_PATH, Program("spi", {"--all", "--jobs", "4", "--json"}));
  EXPECT_EQ(run.code, 1) << run.out << run.err;
  ASSERT_TRUE(chips[2]->Removal().Fired());
  const nlohmann::json doc = nlohmann::json::parse(run.out);
  EXPECT_EQ(doc["outcome"], "fail");
  ASSERT_EQ(doc["adapters"].size(), 4u);
  for (const auto& adapter : doc["adapters"]) {
    const bool pulled = adapter["device"] == "KDUSBNET02";
    EXPECT_EQ(adapter["outcome"], pulled ? "fail" : "pass") << adapter.dump();
  }
  for (const unsigned chip : {0u, 1u, 3u}) ExpectFlashHolds(chip, image);
}

// Killed at request indices spread over a --jobs 4 batch of six boards,
// then run again as an operator would: across every batch no address goes
// on two boards, every board ends whole, and no address is logged twice.
TEST_F(GangRun, NoAddressGoesOnTwoBoardsWhereverABatchOfJobsIsKilled) {
  const std::vector<std::string> batch = Program("efuse", {"--all", "--jobs", "4"});
  std::vector<std::string> batchJson = batch;
  batchJson.push_back("--json");
  testing::KillAtRequest killer;
  const auto killingChips = [&] {
    chips.clear();
    for (unsigned k = 0; k < 6; ++k) AddChip().OnRequest(killer.Hook());
  };
  SaveSettings(testing::SettingsWithMac(kFirst));
  std::set<std::string> onBoards;  // across every batch
  // Six boards take some 350 requests; a kill every 7 lands in each phase
  // of several boards while others are in theirs.
  constexpr size_t kStride = 7;
  size_t kills = 0;
  for (size_t index = 1;; index += kStride) {
    SCOPED_TRACE(index);
    std::filesystem::remove(dir.File("log.txt"));
    const std::string batchStart = SavedMac();
    killingChips();
    const bool killed = killer.Run(KD5510EFUSE_PATH, batch, index);
    kills += killed ? 1 : 0;
    // A kill leaves behind the saved address at most the boards then being
    // written (four jobs) beside those already burned.
    size_t holding = 0;
    for (auto& chip : chips) holding += testing::DecodedMac(chip->Chip().Efuse()) != kFresh ? 1 : 0;
    EXPECT_LE(MacValue(SavedMac()) - MacValue(batchStart), holding + 4) << SavedMac();

    std::string report;
    const int settled = testing::RerunUntilSettled(KD5510EFUSE_PATH, batchJson, report);
    EXPECT_TRUE(settled == 0 || settled == 3) << settled << '\n' << report;

    std::set<std::string> succeeded;
    for (const testing::LogLine& line : Log()) {
      EXPECT_NE(line.text, "?") << "a log line is not whole";
      if (line.outcome == "SUCCESS") {
        EXPECT_TRUE(succeeded.insert(line.text).second) << line.text;
      }
    }
    for (size_t k = 0; k < chips.size(); ++k) {
      const auto& area = chips[k]->Chip().Efuse();
      const std::string mac = testing::DecodedMac(area);
      ASSERT_NE(mac, kFresh) << report;
      EXPECT_TRUE(onBoards.insert(mac).second) << mac << " is on two boards";
      EXPECT_EQ(JudgeEfuseArea(area, testing::SettingsWithMac(mac).wanted).state, AreaCompleteness::State::Whole)
          << mac << ": " << report;
    }
    if (!killed) break;  // the batch ended before this request
  }
  EXPECT_GT(kills, 40u);  // the kills spread over the whole batch
  std::printf("killed a batch of jobs at %zu request indices\n", kills);
}

}  // namespace
}  // namespace kd5510
