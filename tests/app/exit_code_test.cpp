// Which exit code a command ends with: the rule over mixes of board ends,
// the report of each chosen board (why it was left alone, when its turn
// ran), and whole commands on chip models the test serves.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "tests/support/tool/efuse_area.h"
#include "tests/support/tool/runs_fixture.h"
#include "tool/app/board_report.h"
#include "tool/app/command_line.h"
#include "tool/app/exit_decision.h"
#include "tool/efuse/efuse_records.h"
#include "tool/shell/settings_lock.h"

namespace kd5510 {
namespace {

using Args = std::vector<std::string>;
using E = BoardEnd;

// An interruption (130) wins over a failure (1), a failure over busy (4), and busy over done (0);
// 3 is left for when nothing was done. An empty board list counts as nothing done, but a held
// settings file makes it busy even with no board in the list. 130 is 128 plus SIGINT's number 2,
// as shells report it.
TEST(ExitDecision, EachMixOfBoardEndsHasOneCode) {
  const struct {
    const char* name;
    CommandEnd end;
    int code;
  } cases[] = {
      {"every board done", {{E::Done, E::Done}}, 0},
      {"done and skipped: something was done", {{E::Skipped, E::Done}}, 0},
      {"every board skipped", {{E::Skipped, E::Skipped}}, 3},
      {"no board chosen or listed", {{}}, 3},
      {"one failed", {{E::Done, E::Failed}}, 1},
      {"failed and the rest skipped", {{E::Failed, E::Skipped}}, 1},
      {"failed beats busy", {{E::Busy, E::Failed}}, 1},
      {"busy beats done", {{E::Done, E::Busy}}, 4},
      {"busy beats nothing done", {{E::Skipped, E::Busy}}, 4},
      {"the settings file held, no board served", {{E::Skipped}, false, HeldBy::SettingsFile}, 4},
      {"the settings file held on a save", {{}, false, HeldBy::SettingsFile}, 4},
      {"a failure beside the boards (a lost log line)", {{E::Done}, true}, 1},
      {"a failure beside beats busy", {{E::Busy}, true}, 1},
      {"a stopped board: interrupted", {{E::Done, E::Stopped}}, 130},
      {"interrupted beats a failure", {{E::Failed}, true, HeldBy::Nothing, true}, 130},
  };
  for (const auto& c : cases) EXPECT_EQ(ExitCodeOf(c.end), c.code) << c.name;
}

// A refused and a half-burned board both count as failed, and so does a text that BoardEndOf
// doesn't know, so an unknown outcome can't pass for success. RunOutcomeWord goes from an exit
// code to a word.
TEST(ExitDecision, OutcomeTextsCountAsTheirBoardEnds) {
  const struct {
    const char* outcome;
    BoardEnd end;
  } cases[] = {
      {RUN_OUTCOME_PASS, E::Done},        {RUN_OUTCOME_FAIL, E::Failed},     {RUN_OUTCOME_REFUSED, E::Failed},
      {RUN_OUTCOME_HALF_BURNED, E::Failed}, {RUN_OUTCOME_SKIPPED, E::Skipped}, {RUN_OUTCOME_BUSY, E::Busy},
      {RUN_OUTCOME_STOPPED, E::Stopped},  {"unheard-of", E::Failed},
  };
  for (const auto& c : cases) EXPECT_EQ(BoardEndOf(c.outcome), c.end) << c.outcome;
  EXPECT_STREQ(RunOutcomeWord(0), "pass");
  EXPECT_STREQ(RunOutcomeWord(1), "fail");
  EXPECT_STREQ(RunOutcomeWord(3), "skipped");
  EXPECT_STREQ(RunOutcomeWord(4), "busy");
  EXPECT_STREQ(RunOutcomeWord(130), "stopped");
}

// Slot 0 was served and keeps its own outcome. Slot 2 was chosen but has no outcome, so
// EveryChosenBoard adds it as skipped, with a reason that depends on whether the settings file was
// held.
TEST(BoardReport, ChosenBoardsTheRunDidNotServeAreAddedWithWhy) {
  const std::vector<RunOutcome> served = {{0, "000000000000", "0A1B2C3D4E01", RUN_OUTCOME_FAIL, "Dev:x"}};
  const std::vector<ChosenBoard> chosen = {{0, "000000000000", 1}, {2, "001122334455", 2}};
  const std::vector<RunOutcome> boards = EveryChosenBoard(served, chosen, HeldBy::Nothing);
  ASSERT_EQ(boards.size(), 2u);
  EXPECT_EQ(boards[0].outcome, RUN_OUTCOME_FAIL);
  EXPECT_EQ(boards[1].slot, 2);
  EXPECT_EQ(boards[1].outcome, RUN_OUTCOME_SKIPPED);
  EXPECT_EQ(boards[1].reason, BOARD_REASON_NOT_REACHED);
  EXPECT_EQ(BoardTrace(boards[1]), "KDUSBNET02 (001122334455) not reached: the run ended before its turn");
  EXPECT_EQ(BoardTrace(boards[0]), "");  // a failed board's line says it all

  const std::vector<RunOutcome> held = EveryChosenBoard({}, chosen, HeldBy::SettingsFile);
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(held[0].reason, BOARD_REASON_SETTINGS_HELD);
  EXPECT_EQ(BoardTrace(held[0]),
            "KDUSBNET00 (000000000000) not reached: " + SettingsFilePath() + " is held by another run");
  const nlohmann::json entry = BoardJson(held[0]);
  // No turn ran for this board, so both times are null; a skipped board whose turn did run carries
  // them.
  EXPECT_TRUE(entry["started"].is_null());
  EXPECT_TRUE(entry["ended"].is_null());
}

TEST(BoardReport, TimesAreIsoUtcWithMilliseconds) {
  // This is 1797317216 seconds and 7 milliseconds: the fraction must be padded to 007, or 7 ms
  // would read as 700.
  const RunClock::time_point when{std::chrono::milliseconds(1797317216007)};
  EXPECT_EQ(IsoUtcText(when), "2026-12-15T06:46:56.007Z");
  EXPECT_EQ(IsoUtcText(RunClock::time_point{}), "1970-01-01T00:00:00.000Z");
}

// Whole commands against chip models.
class ExitCodes : public testing::RunsOnChips {
 protected:
  // Both streams are emptied first, so they hold the last command's output alone; copy a text that
  // must outlast the next Run.
  int Run(const Args& args) {
    out.str("");
    err.str("");
    return RunCommandLine(args, out, err);
  }
  // Call this before a program run: the burn takes its MAC from this file, as the dump test reads
  // back.
  void WriteSettings() {
    testing::WriteBytes(dir.File("MPConf.ini"),
                        "[CFG]\r\nmac=0A1B2C3D4E01\r\nmanu=ACME\r\npros=NET 100\r\nvid=1234\r\npid=ABCD\r\n"
                        "led=0102\r\nbspi=1\r\nbmpspi=0\r\n");
  }
  std::ostringstream out, err;
};

TEST_F(ExitCodes, EveryBoardSkippedIsNothingDone) {
  for (int k = 0; k < 2; ++k) AddChip();
  WriteSettings();
  // The first run burns both boards, so that the second finds a MAC in each and skips them.
  ASSERT_EQ(Run({"program", "--mode", "efuse", "--all"}), 0) << out.str() << err.str();
  EXPECT_EQ(err.str(), "");

  EXPECT_EQ(Run({"program", "--mode", "efuse", "--all", "--json"}), 3) << out.str() << err.str();
  const nlohmann::json doc = nlohmann::json::parse(out.str());
  EXPECT_EQ(doc["outcome"], "skipped");
  EXPECT_EQ(doc["exitCode"], 3);
  ASSERT_EQ(doc["adapters"].size(), 2u);
  const std::regex iso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
  for (const auto& adapter : doc["adapters"]) {
    EXPECT_EQ(adapter["outcome"], "skipped");
    EXPECT_EQ(adapter["reason"], "holds-burned-mac");
    EXPECT_TRUE(std::regex_match(adapter["started"].get<std::string>(), iso)) << adapter;
    // The ISO texts have a fixed width and run from year down to millisecond, so comparing them as
    // strings compares the times.
    EXPECT_LE(adapter["started"].get<std::string>(), adapter["ended"].get<std::string>());
  }
  // Which board and why, on stderr, one line each.
  EXPECT_NE(err.str().find("kd5510efuse: KDUSBNET00 ("), std::string::npos) << err.str();
  EXPECT_NE(err.str().find("kd5510efuse: KDUSBNET01 ("), std::string::npos) << err.str();
  EXPECT_NE(err.str().find(") skipped: it holds a burned MAC"), std::string::npos) << err.str();
}

// A board that cannot take the burn fails the batch; the board after it is
// never reached, and says so.
TEST_F(ExitCodes, AFailedBoardStopsTheBatchAndTheRestAreNamedNotReached) {
  for (int k = 0; k < 3; ++k) AddChip();
  auto conflicting = testing::ErasedArea();
  // Three header bytes come first, so the data starts at byte 3. The MAC's first byte, 0A, has
  // bits set that a zeroed byte can't regain, as burning turns ones into zeros.
  conflicting[3] = 0x00;  // where the MAC record's first data byte goes
  chips[1]->Chip().SetEfuse(conflicting);
  WriteSettings();

  EXPECT_EQ(Run({"program", "--mode", "efuse", "--all", "--json"}), 1) << out.str() << err.str();
  const nlohmann::json doc = nlohmann::json::parse(out.str());
  EXPECT_EQ(doc["outcome"], "fail");
  EXPECT_EQ(doc["exitCode"], 1);
  ASSERT_EQ(doc["adapters"].size(), 3u) << doc;
  EXPECT_EQ(doc["adapters"][0]["outcome"], "pass");
  EXPECT_FALSE(doc["adapters"][0].contains("reason"));
  EXPECT_EQ(doc["adapters"][1]["outcome"], "fail");
  EXPECT_EQ(doc["adapters"][2]["device"], "KDUSBNET02");
  EXPECT_EQ(doc["adapters"][2]["outcome"], "skipped");
  EXPECT_EQ(doc["adapters"][2]["reason"], "not-reached");
  EXPECT_TRUE(doc["adapters"][2]["started"].is_null());
  // The whole of stderr is compared: the failed board adds no line of its own there, as BoardTrace
  // gives an empty text for a failed one.
  EXPECT_EQ(err.str(), "kd5510efuse: KDUSBNET02 (000000000000) not reached: the run ended before its turn\n");
  EXPECT_EQ(chips[2]->Chip().Efuse(), testing::ErasedArea());
}

// Another run holds the settings file: nothing is burned, and the command
// says busy, for a run and for a save alike.
TEST_F(ExitCodes, TheSettingsFileHeldByAnotherRunIsBusy) {
  AddChip();
  WriteSettings();
  // A lock object in the same process plays the other run. It must be held before the first Run
  // and released before the last one.
  SettingsLock other;
  ASSERT_EQ(other.Acquire(), SettingsHold::Held);

  EXPECT_EQ(Run({"program", "--mode", "efuse", "--all", "--json"}), 4) << out.str() << err.str();
  const nlohmann::json doc = nlohmann::json::parse(out.str());
  EXPECT_EQ(doc["outcome"], "busy");
  ASSERT_EQ(doc["adapters"].size(), 1u);
  EXPECT_EQ(doc["adapters"][0]["reason"], "settings-held");
  EXPECT_NE(err.str().find("KDUSBNET00 (000000000000) not reached: " + SettingsFilePath() +
                           " is held by another run"),
            std::string::npos)
      << err.str();
  EXPECT_EQ(chips[0]->Chip().Efuse(), testing::ErasedArea());

  // A save needs the lock too, since it rewrites the file from which a run takes its next MAC.
  EXPECT_EQ(Run({"save", "--manu", "OTHER"}), 4) << err.str();
  EXPECT_NE(err.str().find("is held by another run"), std::string::npos) << err.str();

  other.Release();
  // The same command now passes, which shows that the lock alone had stopped it.
  EXPECT_EQ(Run({"program", "--mode", "efuse", "--all"}), 0) << out.str() << err.str();
}

TEST_F(ExitCodes, DumpAllDumpsEveryListedAdapter) {
  for (int k = 0; k < 2; ++k) AddChip();
  WriteSettings();
  // This run burns slot 1 alone, so the two dumps differ: slot 0 starts with blank FF bytes, slot
  // 1 with its MAC record, 25 C0, where the low digit 5 means six data bytes.
  ASSERT_EQ(Run({"program", "--mode", "efuse", "--slot", "1"}), 0) << out.str() << err.str();

  ASSERT_EQ(Run({"dump", "--all"}), 0) << err.str();
  const std::string text = out.str();
  const size_t first = text.find("KDUSBNET00 000000000000\nFF FF");
  // The heading still gives zeros as slot 1's MAC after the burn; the new MAC shows up in the
  // decoded report below it.
  const size_t second = text.find("KDUSBNET01 000000000000\n25 C0");
  ASSERT_NE(first, std::string::npos) << text;
  ASSERT_NE(second, std::string::npos) << text;
  EXPECT_LT(first, second);
  EXPECT_NE(text.find("MAC:0A:1B:2C:3D:4E:01\n", second), std::string::npos) << text;
  EXPECT_EQ(text.find("Please select ono device!"), std::string::npos) << text;

  // Without --all or --slot, the JSON dump takes in both adapters as well.
  ASSERT_EQ(Run({"dump", "--json"}), 0) << err.str();
  const nlohmann::json doc = nlohmann::json::parse(out.str());
  EXPECT_EQ(doc["outcome"], "pass");
  ASSERT_EQ(doc["adapters"].size(), 2u);
  EXPECT_EQ(doc["adapters"][1]["configuration"]["mac"], "0A1B2C3D4E01");
  EXPECT_FALSE(doc["adapters"][0]["started"].is_null());
}

}  // namespace
}  // namespace kd5510
