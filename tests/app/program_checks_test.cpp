// What program refuses before anything runs, the dry run, and the JSON
// results, on chip models the test serves: a refused command changes
// nothing, on the chips or on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "common/control_codes.h"
#include "tests/support/tool/efuse_area.h"
#include "tests/support/tool/runs_fixture.h"
#include "tool/app/command_line.h"
#include "tool/efuse/adapter_claim.h"
#include "tool/efuse/efuse_decode.h"
#include "tool/efuse/efuse_records.h"
#include "tool/efuse/hex_text.h"

namespace kd5510 {
namespace {

using Args = std::vector<std::string>;

// A settings file as a hand would write it.
std::string SettingsFile(const std::string& extra) {
  // `extra` lands behind the last key and still inside [CFG], so it must be made of whole lines
  // with their own line ends. The mode key bmpspi is left out here for the tests to add. Several
  // tests find and replace pieces of this text, so a changed value here must be changed there too.
  return "[CFG]\r\nmac=0A1B2C3D4E01\r\nmanu=ACME\r\npros=NET 100\r\nvid=1234\r\npid=ABCD\r\nled=0102\r\nbspi=1\r\n" +
         extra;
}

// Gives two measures of a command that did nothing: a Snapshot before and after compares the
// state, and RequestCount compares the traffic to the chips.
class ProgramChecks : public testing::RunsOnChips {
 protected:
  int Run(const Args& args) {
    out.str("");
    err.str("");
    return RunCommandLine(args, out, err);
  }

  // Everything a command could change: the chips' memories and the files.
  struct Snapshot {
    // One entry per chip, in the order the chips were added.
    std::vector<std::array<uint8_t, EFUSE_AREA_SIZE>> efuse;
    std::vector<std::vector<uint8_t>> flash;
    // Kept apart from the text, so that creating an empty settings file also counts as a change.
    bool settingsExist = false;
    std::string settings;
    // Only whether the log exists is kept. A test that starts with a log has to compare its text
    // itself.
    bool logExists = false;
    // The defaulted comparison takes in each member, so a field added later is compared without
    // further work, provided Take fills it.
    bool operator==(const Snapshot&) const = default;
  };
  // Copies the memories, so a snapshot keeps its values while later commands change the chips.
  Snapshot Take() {
    Snapshot s;
    for (auto& chip : chips) {
      s.efuse.push_back(chip->Chip().Efuse());
      s.flash.push_back(chip->Chip().Flash());
    }
    s.settingsExist = std::filesystem::exists(dir.File("MPConf.ini"));
    s.settings = testing::ReadBytes(dir.File("MPConf.ini"));
    s.logExists = std::filesystem::exists(dir.File("log.txt"));
    return s;
  }
  // A running total over the chips; only the difference between two calls says what one command
  // sent.
  size_t RequestCount() {
    size_t n = 0;
    for (auto& chip : chips) n += chip->Requests().size();
    return n;
  }
  // The requests of a command's start-up: the dialog's search.
  size_t SearchCost() {
    // The cost is a difference, so requests made earlier do not count. It is measured with the
    // chips present at the call, so add them all first.
    const size_t before = RequestCount();
    EXPECT_EQ(Run({"search"}), 0) << err.str();
    return RequestCount() - before;
  }
  // A whole burn of the settings file's product with `mac`.
  void Burned(unsigned chip, const std::string& mac) {
    auto area = testing::ErasedArea();
    // The records are built for an erased area, so they belong at its start. Line up any expected
    // bytes with these same values: they repeat what SettingsFile holds, apart from the address.
    const EFUSE_RECORDS records =
        BuildEfuseRecords(area, EFUSE_SETTINGS{mac, "ACME", "NET 100", "1234", "ABCD", "0102", 1});
    // Only the first `count` bytes are records; the rest of the area stays erased.
    std::copy_n(records.bytes.begin(), records.count, area.begin());
    chips[chip]->Chip().SetEfuse(area);
    // The replug comes after the new area is in place, and a search then lists the adapter under
    // `mac`.
    chips[chip]->Chip().Replug();
  }

  std::ostringstream out, err;
};

TEST_F(ProgramChecks, SettingsABurnWouldMisreadAreRefusedBeforeAnyRequest) {
  AddChip();
  // Taken once with the single chip connected, as the upper bound for each refused command below.
  const size_t searchCost = SearchCost();
  struct Case {
    std::string settingsFile;  // empty: no file
    Args options;
    std::string named;
  };
  // A bad option is named by the option, a bad stored value by its key and file. The cases cover
  // wrong digits, wrong lengths (10 or 11 digits for a MAC) and text outside printable ASCII. In
  // the replaced pieces, 8 and 16 are the lengths of the text taken out, so the line ends stay in
  // place.
  const std::vector<Case> cases = {
      {SettingsFile(""), {"--mac", "ZZ1B2C3D4E01"}, "--mac"},
      {SettingsFile(""), {"--mac", "0A1B2C3D4E"}, "--mac"},
      {SettingsFile(""), {"--vid", "XYZ1"}, "--vid"},
      {SettingsFile(""), {"--pid", "12"}, "--pid"},
      {SettingsFile(""), {"--led", "01G2"}, "--led"},
      {SettingsFile(""), {"--manu", "ACM\xC9"}, "--manu"},
      {SettingsFile(""), {"--pros", "NET\x7F"}, "--pros"},
      {SettingsFile("").replace(SettingsFile("").find("vid=1234"), 8, "vid=XYZ1"), {}, "vid in ./MPConf.ini"},
      {SettingsFile("").replace(SettingsFile("").find("mac=0A1B2C3D4E01"), 16, "mac=0A1B2C3D4E0"), {},
       "mac in ./MPConf.ini"},
      // No settings file: nothing but what is given, so the ids would burn as 0000.
      {"", {"--mac", "0A1B2C3D4E01"}, "vid in ./MPConf.ini"},
      {"", {}, "mac in ./MPConf.ini"},
  };
  for (const Case& c : cases) {
    // Removed first, so that a case without a file does not inherit the one of the case before.
    std::filesystem::remove(dir.File("MPConf.ini"));
    if (!c.settingsFile.empty()) testing::WriteBytes(dir.File("MPConf.ini"), c.settingsFile);
    Args args = {"program", "--mode", "efuse", "--slot", "0"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Snapshot before = Take();
    const size_t requests = RequestCount();
    EXPECT_EQ(Run(args), 2) << c.named;
    EXPECT_EQ(out.str(), "");
    EXPECT_NE(err.str().find(c.named), std::string::npos) << c.named << ": " << err.str();
    // The start-up search may still run, so the count need not be zero, but a refused command may
    // send nothing beyond it.
    EXPECT_LE(RequestCount() - requests, searchCost) << c.named;
    EXPECT_TRUE(Take() == before) << c.named;
  }
}

// Settings the dialog's data exchange would warn about: the set-up would
// show a message box, so nothing is clicked, run or saved.
TEST_F(ProgramChecks, SetUpThatWouldWarnRunsNothingAndChangesNothing) {
  AddChip();
  testing::WriteBytes(dir.File("KD5510.ISO"), std::string(300, '\x5A'));
  // Puts an image into the flash first, so that an erase by one of the refused commands would show
  // in the snapshot. It must succeed for the cases to mean anything.
  ASSERT_EQ(Run({"program", "--mode", "spi", "--slot", "0"}), 0) << err.str();  // a programmed flash
  struct Case {
    std::string settingsFile;
    Args args;
    std::string named;
  };
  // Each file stores the opposite mode to the one the command asks for (bmpspi is 1 for spi), so a
  // save of the mode alone would already change the snapshot. The texts are too long for their
  // fields: five characters for led, 20 for manu.
  const std::vector<Case> cases = {
      {SettingsFile("bmpspi=1\r\n").replace(SettingsFile("").find("led=0102"), 8, "led=99999"),
       {"program", "--mode", "efuse", "--slot", "0"}, "led"},
      {SettingsFile("bmpspi=0\r\n").replace(SettingsFile("").find("manu=ACME"), 9, "manu=" + std::string(20, 'M')),
       {"program", "--mode", "spi", "--slot", "0"}, "manu"},
      {SettingsFile("bmpspi=0\r\n").replace(SettingsFile("").find("led=0102"), 8, "led=99999"),
       {"program", "--mode", "spi", "--all"}, "led"},
  };
  for (const Case& c : cases) {
    // Replaces the whole file, so the settings saved by the first run or left by an earlier case
    // have no effect.
    testing::WriteBytes(dir.File("MPConf.ini"), c.settingsFile);
    const Snapshot before = Take();
    EXPECT_EQ(Run(c.args), 2) << c.named;
    EXPECT_EQ(out.str(), "");
    EXPECT_NE(err.str().find(c.named), std::string::npos) << err.str();
    EXPECT_TRUE(Take() == before) << c.named;
  }
}

// The flash's size cannot be asked before the erase (the flash engine only
// sends), so only the 24-bit bound refuses; an image past the flash's own
// size fails after the compare, and stderr says it did not fit.
TEST_F(ProgramChecks, AnImageAgainstTheFlashSizeEndsWithItsCauseOnStderr) {
  sim::ChipOptions small;
  // 65536 bytes, small enough for an ordinary image to run past the end.
  small.flashSize = 64 * 1024;
  AddChip(small);
  const std::filesystem::path image = dir.File("KD5510.ISO");
  struct Case {
    std::string name;
    uint64_t length;
    int exit;
    std::string err;  // a part of stderr; empty: stderr empty
  };
  // The 4096-byte prefix counts against both limits. An image of 61440 bytes makes exactly 65536
  // and fits; one of 65536 makes 69632 and does not. For the addresses, 16777216 - 4096 = 16773120
  // is the largest image, so the last case is one byte over and ends with exit 2 instead of 1.
  const std::vector<Case> cases = {
      {"filling the flash with the prefix", 60 * 1024, 0, ""},
      {"exactly the flash size", 64 * 1024, 1,
       "kd5510efuse: KDUSBNET00: ./KD5510.ISO does not fit the flash: the image holds 65536 bytes, 69632 with "
       "the 4096-byte zero prefix, and the flash holds 65536"},
      {"one byte more than the flash", 64 * 1024 + 1, 1, "the image holds 65537 bytes"},
      {"much bigger than the flash", 1u << 20, 1, "the flash holds 65536"},
      {"past the 24-bit addresses", (uint64_t{1} << 24) - 4096 + 1, 2,
       "image ./KD5510.ISO holds 16773121 bytes; behind the 4096-byte prefix the flash's 24-bit addresses take at "
       "most 16773120: nothing was erased"},
  };
  for (const Case& c : cases) {
    // Images up to 1 MiB are written in full. The one past the address limit starts as a single
    // byte and is stretched by resize_file below, which saves building 16 MiB in memory.
    std::string bytes(c.length > (1u << 20) ? 1 : c.length, '\0');
    // The bytes vary with their position, so data that lands at another address is unlikely to
    // compare equal by chance.
    for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = char((k * 2654435761u) >> 13);
    testing::WriteBytes(image, bytes);
    std::filesystem::resize_file(image, c.length);
    // Earlier cases have overwritten the flash, so each case starts again from the same known
    // contents.
    chips[0]->Chip().SetFlash(std::vector<uint8_t>(64 * 1024, 0x5A));
    const Snapshot before = Take();
    EXPECT_EQ(Run({"program", "--mode", "spi", "--slot", "0"}), c.exit) << c.name << ": " << err.str();
    // An empty text is found in any string, so a silent stderr needs a comparison of its own.
    if (c.err.empty()) {
      EXPECT_EQ(err.str(), "") << c.name;
    } else {
      EXPECT_NE(err.str().find(c.err), std::string::npos) << c.name << ": " << err.str();
    }
    // Exit 2 is a refusal before the erase: no output and no change. Exits 0 and 1 both went
    // through erase, program and compare, so their output must begin with those three lines.
    if (c.exit == 2) {
      EXPECT_EQ(out.str(), "") << c.name;
      EXPECT_TRUE(Take() == before) << c.name;
    } else {
      EXPECT_EQ(out.str().rfind("SPI is Erasing...\nSPI is programming...\nread and compare...\n", 0), 0u)
          << c.name << ": " << out.str();
    }
  }
}

TEST_F(ProgramChecks, AnImageThatCannotBeWrittenIsRefusedBeforeAnyErase) {
  AddChip();
  testing::WriteBytes(dir.File("KD5510.ISO"), std::string(300, '\x5A'));
  // Leaves a programmed flash behind, against which an erase by a refused command would be
  // visible.
  ASSERT_EQ(Run({"program", "--mode", "spi", "--slot", "0"}), 0) << err.str();
  const std::filesystem::path image = dir.File("KD5510.ISO");
  struct Case {
    std::string name;
    std::function<void()> make;
    std::string reason;
  };
  // Each `make` puts the image path into one bad state. The lambdas hold `image` by reference and
  // run in the loop below, while it is still alive.
  const std::vector<Case> cases = {
      {"missing", [&] { std::filesystem::remove_all(image); }, "no image"},
      {"empty", [&] { testing::WriteBytes(image, ""); }, "is empty"},
      {"a directory", [&] { std::filesystem::create_directory(image); }, "not a regular file"},
      {"past 24-bit addresses",
       [&] {
         testing::WriteBytes(image, "x");
         // Grows the one-byte file to one byte more than the 24-bit addresses leave behind the
         // prefix.
         std::filesystem::resize_file(image, (uintmax_t{1} << 24) - 4096 + 1);
       },
       "holds 16773121 bytes"},
  };
  for (const Case& c : cases) {
    // The directory case leaves a directory at this path, and a file could not be written over it.
    // remove_all clears either kind and accepts a missing path.
    std::filesystem::remove_all(image);
    c.make();
    const Snapshot before = Take();
    EXPECT_EQ(Run({"program", "--mode", "spi", "--all"}), 2) << c.name;
    EXPECT_EQ(out.str(), "") << c.name;
    EXPECT_NE(err.str().find(c.reason), std::string::npos) << c.name << ": " << err.str();
    EXPECT_TRUE(Take() == before) << c.name;
  }
}

TEST_F(ProgramChecks, DryRunCountsAsARunWouldAndWritesNothing) {
  for (int k = 0; k < 3; ++k) AddChip();
  // The middle adapter is the burned one, so the plan has to pass over it without using up an
  // address: the third adapter gets ...02, not ...03.
  Burned(1, "001122334455");
  testing::WriteBytes(dir.File("MPConf.ini"), SettingsFile("bmpspi=0\r\n"));
  const Snapshot before = Take();

  EXPECT_EQ(Run({"program", "--mode", "efuse", "--dry-run"}), 0) << err.str();
  EFUSE_SETTINGS wanted{"0A1B2C3D4E02", "ACME", "NET 100", "1234", "ABCD", "0102", 1};
  // The third chip's area is still erased, so the expected records can be built here from an
  // erased area and the second address.
  const EFUSE_RECORDS second = BuildEfuseRecords(testing::ErasedArea(), wanted);
  const std::string out2 = out.str();
  EXPECT_NE(out2.find("KDUSBNET00 000000000000: would get 0A1B2C3D4E01\nword=0 count="), std::string::npos) << out2;
  // The line break directly after the address shows that a skipped adapter has no "would get"
  // part.
  EXPECT_NE(out2.find("KDUSBNET01 001122334455\nskipped: the area holds the burned MAC 001122334455"),
            std::string::npos)
      << out2;
  EXPECT_NE(out2.find("KDUSBNET02 000000000000: would get 0A1B2C3D4E02\nword=0 count=" +
                      std::to_string(second.count) + "\n" +
                      HexPairsSpaced(std::span<const uint8_t>(second.bytes).first(second.count)) + "\ncan burn\n"),
            std::string::npos)
      << out2;
  EXPECT_TRUE(Take() == before);

  // The range ends after the first address: the second adapter gets none.
  EXPECT_EQ(Run({"program", "--mode", "efuse", "--dry-run", "--mac-end", "0A1B2C3D4E01"}), 1) << err.str();
  EXPECT_NE(out.str().find("KDUSBNET02 000000000000\nword=0"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("cannot burn: the MAC range is used up (macend 0A1B2C3D4E01)"), std::string::npos)
      << out.str();
  EXPECT_TRUE(Take() == before);

  // With --reburn the burned one is planned too, behind what it holds.
  EXPECT_EQ(Run({"program", "--mode", "efuse", "--dry-run", "--slot", "1", "--reburn"}), 0) << err.str();
  EXPECT_NE(out.str().find("KDUSBNET01 001122334455: would get 0A1B2C3D4E01\nword="), std::string::npos)
      << out.str();
  EXPECT_TRUE(Take() == before);
}

// Re-run from shell history with the block's first address: its first two
// addresses have SUCCESS lines in log.txt. The dry run says first that the
// count goes past them, then the run burns the three addresses after them.
TEST_F(ProgramChecks, ABatchFromAnAddressTheLogHoldsBurnsTheNextFreeOnesAndTheDryRunSaysSoFirst) {
  for (int k = 0; k < 3; ++k) AddChip();
  testing::WriteBytes(dir.File("MPConf.ini"), SettingsFile("bmpspi=0\r\n"));
  // Both logged addresses were burned with success, so the batch that starts at ...01 has its
  // first free address at ...03.
  testing::WriteBytes(dir.File("log.txt"),
                      "2026-01-05 09:00:00   0A1B2C3D4E01  SUCCESS\r\n"
                      "2026-01-05 09:00:01   0A1B2C3D4E02  SUCCESS\r\n");
  const Snapshot before = Take();
  // A Snapshot records only that the log exists, so its text is kept here to prove later that the
  // run appended to it.
  const std::string logBefore = testing::ReadBytes(dir.File("log.txt"));

  EXPECT_EQ(Run({"program", "--mode", "efuse", "--dry-run"}), 0) << err.str();
  const std::string plan = out.str();
  // rfind from position 0 matches at the start only: the skipped addresses must come before the
  // first planned one.
  EXPECT_EQ(plan.rfind("KDUSBNET00 000000000000: 0A1B2C3D4E01 is in log.txt: skipped\n"
                       "KDUSBNET00 000000000000: 0A1B2C3D4E02 is in log.txt: skipped\n"
                       "KDUSBNET00 000000000000: would get 0A1B2C3D4E03\nword=0 count=",
                       0),
            0u)
      << plan;
  EXPECT_NE(plan.find("KDUSBNET01 000000000000: would get 0A1B2C3D4E04\n"), std::string::npos) << plan;
  EXPECT_NE(plan.find("KDUSBNET02 000000000000: would get 0A1B2C3D4E05\n"), std::string::npos) << plan;
  // Searches from the first planned address onwards: the later adapters carry on from ...03 and do
  // not report the logged addresses again.
  EXPECT_EQ(plan.find("is in log.txt", plan.find("would get 0A1B2C3D4E03")), std::string::npos) << plan;
  EXPECT_TRUE(Take() == before);

  EXPECT_EQ(Run({"program", "--mode", "efuse", "--dry-run", "--json"}), 0) << err.str();
  const nlohmann::json doc = nlohmann::json::parse(out.str());
  ASSERT_EQ(doc["adapters"].size(), 3u);
  EXPECT_EQ(doc["adapters"][0]["skippedInLog"], nlohmann::json::parse(R"(["0A1B2C3D4E01","0A1B2C3D4E02"])"));
  EXPECT_EQ(doc["adapters"][0]["macAfter"], "0A1B2C3D4E03");
  EXPECT_EQ(doc["adapters"][1]["macAfter"], "0A1B2C3D4E04");
  // An adapter that passed over nothing has no such key at all, rather than an empty list.
  EXPECT_FALSE(doc["adapters"][1].contains("skippedInLog"));
  EXPECT_EQ(doc["adapters"][2]["macAfter"], "0A1B2C3D4E05");
  EXPECT_TRUE(Take() == before);

  // The real run starts from the same unchanged settings and log as the dry run, so it must arrive
  // at the same three addresses.
  EXPECT_EQ(Run({"program", "--mode", "efuse", "--all"}), 0) << err.str();
  EXPECT_EQ(out.str(),
            "Dev:0A1B2C3D4E01  already in log.txt: skipped for KDUSBNET00 (000000000000)\n"
            "Dev:0A1B2C3D4E02  already in log.txt: skipped for KDUSBNET00 (000000000000)\n"
            "Dev:0A1B2C3D4E03  Program sucess\n"
            "Dev:0A1B2C3D4E04  Program sucess\n"
            "Dev:0A1B2C3D4E05  Program sucess\n");
  for (unsigned k = 0; k < 3; ++k) {
    // Chip 0 holds ...03, chip 1 ...04 and chip 2 ...05.
    EXPECT_EQ(testing::DecodedMac(chips[k]->Chip().Efuse()), "0A1B2C3D4E0" + std::to_string(k + 3));
  }
  EXPECT_EQ(SavedMac(), "0A1B2C3D4E06");
  const std::string logAfter = testing::ReadBytes(dir.File("log.txt"));
  // The old text must still be the beginning of the new one: lines are added and the earlier ones
  // kept as they were.
  ASSERT_EQ(logAfter.rfind(logBefore, 0), 0u);
  const std::vector<testing::LogLine> log = Log();
  // Two old lines and three new ones. The check has to stop the test on failure, because the
  // iterator below steps over the first two entries.
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(std::vector<testing::LogLine>(log.begin() + 2, log.end()),
            (std::vector<testing::LogLine>{{"0A1B2C3D4E03", "SUCCESS"},
                                           {"0A1B2C3D4E04", "SUCCESS"},
                                           {"0A1B2C3D4E05", "SUCCESS"}}));
}

TEST_F(ProgramChecks, DryRunFindsAreasTheBurnCannotTake) {
  for (int k = 0; k < 2; ++k) AddChip();
  auto full = testing::ErasedArea();
  full.fill(0x00);  // fillers to the end: no room
  auto conflicting = testing::ErasedArea();
  conflicting[0] = 0xE0;  // an end marker whose cleared bits the first record needs set
  chips[0]->Chip().SetEfuse(full);
  chips[1]->Chip().SetEfuse(conflicting);
  testing::WriteBytes(dir.File("MPConf.ini"), SettingsFile("bmpspi=0\r\n"));
  const Snapshot before = Take();

  // One dry run covers both areas: the failure of the first adapter does not keep the second from
  // being planned.
  EXPECT_EQ(Run({"program", "--mode", "efuse", "--dry-run", "--json"}), 1) << err.str();
  const nlohmann::json doc = nlohmann::json::parse(out.str());
  ASSERT_EQ(doc["adapters"].size(), 2u);
  EXPECT_EQ(doc["adapters"][0]["outcome"], "fail");
  EXPECT_NE(doc["adapters"][0]["message"].get<std::string>().find("do not fit"), std::string::npos);
  EXPECT_EQ(doc["adapters"][1]["outcome"], "fail");
  // 0xE0 has its five low bits at 0 already, and a record that needs one of them at 1 cannot be
  // burned over it.
  EXPECT_NE(doc["adapters"][1]["message"].get<std::string>().find("from 0 back to 1"), std::string::npos);
  // The place where the records would have started is reported even though the plan failed.
  EXPECT_EQ(doc["adapters"][1]["records"]["startWord"], 0);
  // A failed plan uses no address: the next one would get the first.
  EXPECT_EQ(doc["adapters"][1]["macAfter"], "000000000000");
  EXPECT_TRUE(Take() == before);
}

// The dry run and the run decide by one plan: a burned board is skipped by
// both, and an area a bit of the records cannot take is refused by both
// before anything is written.
TEST_F(ProgramChecks, DryRunAndRunAgreeOnSkippedAndBitConflictBoards) {
  for (int k = 0; k < 2; ++k) AddChip();
  Burned(0, "001122334455");
  auto conflicting = testing::ErasedArea();
  conflicting[0] = 0xE0;  // an end marker whose cleared bits the first record needs set
  chips[1]->Chip().SetEfuse(conflicting);
  testing::WriteBytes(dir.File("MPConf.ini"), SettingsFile("bmpspi=0\r\n"));
  const Snapshot before = Take();

  // The dry run goes first, so that both commands start from the same chips and files.
  const int planned = Run({"program", "--mode", "efuse", "--all", "--dry-run", "--json"});
  // Parsed at once, because the next Run empties the stream.
  const nlohmann::json plan = nlohmann::json::parse(out.str());
  const int ran = Run({"program", "--mode", "efuse", "--all", "--json"});
  const nlohmann::json run = nlohmann::json::parse(out.str());

  EXPECT_EQ(planned, 1);
  // Compared with the dry run's own code, so a plan that promises something else than the run does
  // fails here.
  EXPECT_EQ(ran, planned) << err.str();
  ASSERT_EQ(plan["adapters"].size(), 2u);
  ASSERT_EQ(run["adapters"].size(), 2u) << out.str();
  for (size_t k = 0; k < 2; ++k) {
    EXPECT_EQ(run["adapters"][k]["outcome"], plan["adapters"][k]["outcome"]) << k;
  }
  EXPECT_EQ(run["adapters"][0]["outcome"], "skipped");
  EXPECT_EQ(run["adapters"][1]["outcome"], "fail");
  // Nothing reached either chip, so no address was used.
  EXPECT_EQ(chips[0]->Chip().Efuse(), before.efuse[0]);
  EXPECT_EQ(chips[1]->Chip().Efuse(), before.efuse[1]);
  // One board was skipped and one refused, so the counter still stands at the first address.
  EXPECT_EQ(SavedMac(), "0A1B2C3D4E01");
}

TEST_F(ProgramChecks, JsonResultsReadBack) {
  for (int k = 0; k < 2; ++k) AddChip();
  Burned(1, "001122334455");
  ASSERT_EQ(Run({"search", "--json"}), 0) << err.str();
  nlohmann::json doc = nlohmann::json::parse(out.str());
  EXPECT_EQ(doc["command"], "search");
  EXPECT_EQ(doc["adapters"], nlohmann::json::parse(R"([{"device":"KDUSBNET00","mac":"000000000000"},
                                                        {"device":"KDUSBNET01","mac":"001122334455"}])"));
  // Makes the second board blank again, so that the batch below can give an address to both.
  chips[1]->Chip().SetEfuse(testing::ErasedArea());
  chips[1]->Chip().Replug();

  ASSERT_EQ(Run({"search", "--json"}), 0) << err.str();
  doc = nlohmann::json::parse(out.str());
  EXPECT_EQ(doc["adapters"].size(), 2u);

  // There is no settings file in this test, so the options have to supply every value of the burn.
  ASSERT_EQ(Run({"program", "--mode", "efuse", "--all", "--json", "--mac", "0A1B2C3D4E01", "--manu", "ACME",
                 "--pros", "NET 100", "--vid", "1234", "--pid", "ABCD", "--led", "0102", "--bspi", "0"}),
            0)
      << err.str();
  doc = nlohmann::json::parse(out.str());
  EXPECT_EQ(doc["command"], "program");
  // This is the outcome of the whole command; each adapter carries its own as well.
  EXPECT_EQ(doc["outcome"], "pass");
  ASSERT_EQ(doc["adapters"].size(), 2u) << out.str();
  EXPECT_EQ(doc["adapters"][0]["device"], "KDUSBNET00");
  EXPECT_EQ(doc["adapters"][0]["macBefore"], "000000000000");
  EXPECT_EQ(doc["adapters"][0]["macAfter"], "0A1B2C3D4E01");
  EXPECT_EQ(doc["adapters"][0]["outcome"], "pass");
  EXPECT_EQ(doc["adapters"][1]["device"], "KDUSBNET01");
  EXPECT_EQ(doc["adapters"][1]["macAfter"], "0A1B2C3D4E02");

  ASSERT_EQ(Run({"dump", "--slot", "0", "--json"}), 0) << err.str();
  doc = nlohmann::json::parse(out.str());
  // A reference into `doc`, valid only until `doc` is assigned again.
  const nlohmann::json& dumped = doc["adapters"][0];
  EXPECT_EQ(dumped["outcome"], "pass");
  // The configuration is decoded from what the batch burned, with `--bspi 0` coming back as false.
  EXPECT_EQ(dumped["configuration"],
            nlohmann::json::parse(R"({"mac":"0A1B2C3D4E01","manufacturer":"ACME","product":"NET 100",
                                      "vid":"1234","pid":"ABCD","led":"0102","spi":false})"));
  EXPECT_EQ(dumped["area"].get<std::string>().substr(0, 2), "25");
}

TEST_F(ProgramChecks, ABoardWithABurnedMacIsSkippedUnlessReburnIsGiven) {
  for (int k = 0; k < 2; ++k) AddChip();
  Burned(0, "001122334455");
  testing::WriteBytes(dir.File("MPConf.ini"), SettingsFile("bmpspi=0\r\n"));
  // A copy of the area, to compare byte for byte after the batch: a decoded address alone would
  // not show other changed bytes.
  const auto burned = chips[0]->Chip().Efuse();

  EXPECT_EQ(Run({"program", "--mode", "efuse", "--all", "--json"}), 0) << err.str();
  nlohmann::json doc = nlohmann::json::parse(out.str());
  ASSERT_EQ(doc["adapters"].size(), 2u) << out.str();
  EXPECT_EQ(doc["adapters"][0]["outcome"], "skipped");
  // For a skipped board this is the address it already holds.
  EXPECT_EQ(doc["adapters"][0]["macAfter"], "001122334455");
  EXPECT_EQ(doc["adapters"][1]["outcome"], "pass");
  // The skipped board used no address, so the first one of the counter goes to the second board.
  EXPECT_EQ(doc["adapters"][1]["macAfter"], "0A1B2C3D4E01");
  EXPECT_EQ(chips[0]->Chip().Efuse(), burned);

  // No address is given, so the run continues from the saved counter, which the batch left at
  // ...02.
  EXPECT_EQ(Run({"program", "--mode", "efuse", "--slot", "0", "--reburn"}), 0) << err.str();
  EXPECT_EQ(out.str(), "0A1B2C3D4E02Selected Device Program sucess\n");
  // After a reburn, decoding yields the new address although the board held another one before.
  EXPECT_EQ(testing::DecodedMac(chips[0]->Chip().Efuse()), "0A1B2C3D4E02");
}

// Values a hand or another tool's save may leave: a quoted mode and a hex
// SPI enable read as the platform reads them, and the run's save writes
// them back as plain numbers.
TEST_F(ProgramChecks, QuotedAndHexIntegerKeysReadAsThePlatformReadsThem) {
  AddChip();
  std::string settings = SettingsFile("bmpspi=\"0\"\r\n");
  // Finds the SPI enable and not the mode: "bmpspi" does not contain "bspi". The 6 is the length
  // of the text replaced.
  settings.replace(settings.find("bspi=1"), 6, "bspi=0x1");
  testing::WriteBytes(dir.File("MPConf.ini"), settings);

  EXPECT_EQ(Run({"program", "--mode", "efuse", "--all"}), 0) << err.str();
  // Read back from the chip, so 0x1 must have gone through the burn as 1, not as the 0 before the
  // x.
  EXPECT_EQ(DecodeEfuseConfig(chips[0]->Chip().Efuse()).spiEnable, 1);
  const std::string saved = testing::ReadBytes(dir.File("MPConf.ini"));
  EXPECT_NE(saved.find("bspi=1\r\nbmpspi=0\r\n"), std::string::npos) << saved;
}

// No board gets the zero, broadcast or a group address, or id 0000 or FFFF:
// refused before anything runs.
TEST_F(ProgramChecks, AddressesAndIdsNoBoardMayCarryAreRefusedUpFront) {
  AddChip();
  // The stored values are good, so each refusal below is due to the option alone.
  testing::WriteBytes(dir.File("MPConf.ini"), SettingsFile("bmpspi=0\r\n"));
  const Snapshot before = Take();
  // A group address has the lowest bit of its first byte set, as FF and 01 both do. FFFFFFFFFFFF
  // has it too, but is reported as the broadcast address. Hex digits count in either case, so ffff
  // is refused like FFFF.
  const struct {
    Args extra;
    const char* reason;
  } cases[] = {
      {{"--mac", "000000000000"}, "--mac is no address a board may get (all zero)"},
      {{"--mac", "FFFFFFFFFFFF"}, "--mac is no address a board may get (broadcast)"},
      {{"--mac", "FFFFFFFFFFFE"}, "(a group address)"},
      {{"--mac", "010000000001"}, "(a group address)"},
      {{"--vid", "0000"}, "--vid may be neither 0000 nor FFFF"},
      {{"--pid", "ffff"}, "--pid may be neither 0000 nor FFFF"},
  };
  for (const auto& c : cases) {
    Args args{"program", "--mode", "efuse", "--all"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(Run(args), 2) << c.reason;
    EXPECT_NE(err.str().find(c.reason), std::string::npos) << err.str();
    EXPECT_TRUE(Take() == before) << c.reason;
  }
}

// The counter never runs into a group address (nor wraps past the last
// address): the board that would get one is refused and the batch stops.
TEST_F(ProgramChecks, TheCounterStopsWhereTheNextAddressIsNoBoardAddress) {
  for (int k = 0; k < 4; ++k) AddChip();
  testing::WriteBytes(dir.File("MPConf.ini"), SettingsFile("bmpspi=0\r\n"));
  // The count goes from 02FFFFFFFFFE to 02FFFFFFFFFF and then carries into the first byte, giving
  // 030000000000. With 03 the group bit is set, so the third board is refused.
  EXPECT_EQ(Run({"program", "--mode", "efuse", "--all", "--mac", "02FFFFFFFFFE"}), 1);
  EXPECT_EQ(out.str(),
            "Dev:02FFFFFFFFFE  Program sucess\nDev:02FFFFFFFFFF  Program sucess\n"
            "Dev:030000000000  is no address a board may get (a group address): nothing burned\n");
  EXPECT_EQ(testing::DecodedMac(chips[1]->Chip().Efuse()), "02FFFFFFFFFF");
  EXPECT_EQ(chips[2]->Chip().Efuse(), testing::ErasedArea());
  // The fourth board has no line in the output and is untouched: the batch ended at the third.
  EXPECT_EQ(chips[3]->Chip().Efuse(), testing::ErasedArea());
}

// Another run holds the adapter: it is refused at once, by name, and the
// command says busy.
TEST_F(ProgramChecks, AnAdapterHeldByAnotherRunIsRefusedWithExitCodeBusy) {
  AddChip();
  testing::WriteBytes(dir.File("MPConf.ini"), SettingsFile("bmpspi=0\r\n"));
  AdapterClaim other;
  // Slot 0 is the only adapter. Without the claim the run below would simply burn it, so a failure
  // here ends the test.
  ASSERT_EQ(other.Take(0), ClaimResult::Held);
  const Snapshot before = Take();
  EXPECT_EQ(Run({"program", "--mode", "efuse", "--all"}), 4);
  // The held adapter has its own exit code, 4, and a line on stdout in place of the success line.
  EXPECT_EQ(out.str(), "Dev:KDUSBNET00 (000000000000)  is held by another run: left alone\n");
  EXPECT_TRUE(Take() == before);
  // The claim must be given up before the second run, whose success shows that nothing else stood
  // in the way.
  other.Release();
  EXPECT_EQ(Run({"program", "--mode", "efuse", "--all"}), 0) << out.str();
}

// A board that holds an address from anywhere never gets a second one
// without --reburn, whatever the counter says.
TEST_F(ProgramChecks, ABoardHoldingAnAddressIsNotGivenASecond) {
  AddChip();
  testing::WriteBytes(dir.File("MPConf.ini"), SettingsFile("bmpspi=0\r\n"));
  EXPECT_EQ(Run({"program", "--mode", "efuse", "--slot", "0", "--mac", "02AB00000001"}), 0) << out.str();
  const auto burned = chips[0]->Chip().Efuse();
  // Nothing was done: the only chosen board was skipped.
  EXPECT_EQ(Run({"program", "--mode", "efuse", "--slot", "0", "--mac", "02AB00000000"}), 3) << out.str();
  EXPECT_EQ(out.str(), "Dev:02AB00000001  already holds a burned MAC: skipped\n");
  // The adapter is still listed as 000000000000 here, so the skip follows from what its area holds
  // and not from the listed address.
  EXPECT_EQ(err.str(),
            "kd5510efuse: KDUSBNET00 (000000000000) skipped: it holds a burned MAC (--reburn gives it a new one)\n");
  EXPECT_EQ(chips[0]->Chip().Efuse(), burned);
}

// What the settings file or a save brings in is checked where it enters:
// refused with exit 2, named, and nothing written.
TEST_F(ProgramChecks, BadRangeEndsAndSpiEnablesAreRefusedWhereTheyEnter) {
  AddChip();
  const std::string good = SettingsFile("bmpspi=0\r\n");
  // Builds a variant of the good file with one piece exchanged. `from` must occur in it: otherwise
  // find returns npos and replace throws.
  auto with = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // Range ends are compared with the first address wherever that comes from: ...00 lies below the
  // stored ...01, also for a save that gives no address itself. A missing bspi key is refused like
  // an empty one, with the same empty text in the message. The dry run refuses just as the real
  // run does.
  const struct {
    std::string file;
    Args args;
    const char* reason;
  } cases[] = {
      {good + "macend=junk\r\n", {"program", "--mode", "efuse", "--all"},
       "macend in ./MPConf.ini must be 12 hex digits, not: \"junk\""},
      {good, {"program", "--mode", "efuse", "--all", "--mac-end", "0A1B2C3D4E00"},
       "--mac-end lies below the first address 0A1B2C3D4E01"},
      {good, {"program", "--mode", "efuse", "--all", "--dry-run", "--mac-end", "0A1B2C3D4E00"},
       "--mac-end lies below the first address 0A1B2C3D4E01"},
      {with("bspi=1", "bspi=2"), {"program", "--mode", "efuse", "--all"},
       "bspi in ./MPConf.ini takes 0 or 1, not: \"2\""},
      {with("bspi=1", "bspi=yes"), {"program", "--mode", "efuse", "--all"}, "not: \"yes\""},
      {with("bspi=1", "bspi=-1"), {"program", "--mode", "efuse", "--all"}, "not: \"-1\""},
      {with("bspi=1", "bspi="), {"program", "--mode", "efuse", "--all"}, "not: \"\""},
      {with("bspi=1\r\n", ""), {"program", "--mode", "efuse", "--all", "--dry-run"}, "not: \"\""},
      {good, {"save", "--led", "0"}, "--led must be 4 hex digits"},
      {good, {"save", "--mac", "000000000000"}, "(all zero)"},
      {good, {"save", "--mac-end", "0A1B2C3D4E00"}, "--mac-end lies below the first address"},
      {good, {"save", "--mac-end", "junk"}, "--mac-end takes 12 hex digits"},
  };
  for (const auto& c : cases) {
    // Written anew for each case, so no case depends on what the one before left.
    testing::WriteBytes(dir.File("MPConf.ini"), c.file);
    const Snapshot before = Take();
    EXPECT_EQ(Run(c.args), 2) << c.reason << out.str();
    EXPECT_NE(err.str().find(c.reason), std::string::npos) << err.str();
    EXPECT_TRUE(Take() == before) << c.reason;
  }

  // A range end saved and cleared again.
  testing::WriteBytes(dir.File("MPConf.ini"), good);
  EXPECT_EQ(Run({"save", "--mac-end", "0A1B2C3D4EFF"}), 0) << err.str();
  EXPECT_EQ(LoadSettings().macend, "0A1B2C3D4EFF");
  // Empty text is accepted and clears the range end, while other text that is not 12 hex digits is
  // refused above.
  EXPECT_EQ(Run({"save", "--mac-end", ""}), 0) << err.str();
  EXPECT_EQ(LoadSettings().macend, "");
}

}  // namespace
}  // namespace kd5510
