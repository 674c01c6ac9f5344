// Runs with a ledger named by MPConf.ini or by --ledger: a block used up in
// the middle of a batch, a ledger the run cannot use at all, an SPI run's
// record, and which of the two names the settings file keeps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/process/files.h"
#include "tests/support/process/run_program.h"
#include "tests/support/tool/ledger_record.h"
#include "tests/support/tool/runs_fixture.h"

namespace kd5510 {
namespace {

#ifndef KD5510EFUSE_PATH
#error "KD5510EFUSE_PATH names the tool's executable"
#endif

class LedgerRunSettings : public testing::RunsOnChips {
 protected:
  std::string SqliteUrl() const { return "sqlite:" + dir.File("ledger.db").string(); }
};

// The ledger named only in the settings file, as the window reads it: the
// command line gives no --ledger.
TEST_F(LedgerRunSettings, ABlockUsedUpInTheBatchRefusesTheNextAdapterAndBurnsNothingOnIt) {
  ASSERT_TRUE(testing::InitLedger(KD5510EFUSE_PATH, SqliteUrl(), "0A1B2C3D4E20", "0A1B2C3D4E21"));
  DIALOG_SETTINGS settings = testing::SettingsWithMac("0A1B2C3D4E01");
  settings.ledger = SqliteUrl();
  SaveSettings(settings);
  for (int k = 0; k < 3; ++k) AddChip();

  const testing::ProcessResult run =
      testing::RunProgram(KD5510EFUSE_PATH, {"program", "--mode", "efuse", "--all", "--json"});
  EXPECT_EQ(run.code, 1) << run.out << run.err;
  const nlohmann::json doc = nlohmann::json::parse(run.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << run.out;
  ASSERT_EQ(doc["adapters"].size(), 3u) << run.out;
  EXPECT_EQ(doc["adapters"][0]["macAfter"], "0A1B2C3D4E20");
  EXPECT_EQ(doc["adapters"][1]["macAfter"], "0A1B2C3D4E21");
  EXPECT_EQ(doc["adapters"][2]["outcome"], "refused");
  EXPECT_EQ(doc["adapters"][2]["reason"], "ledger-used-up");
  EXPECT_NE(doc["message"].get<std::string>().find("the ledger's MAC block is used up"), std::string::npos)
      << run.out;
  EXPECT_EQ(chips[2]->Chip().Efuse(), testing::ErasedArea());

  // The settings file shows the last address this station used and still
  // names its ledger; log.txt has its lines as without one.
  const DIALOG_SETTINGS after = LoadSettings();
  EXPECT_EQ(after.wanted.mac, "0A1B2C3D4E21");
  EXPECT_EQ(after.ledger, SqliteUrl());
  EXPECT_EQ(Log(), (std::vector<testing::LogLine>{{"0A1B2C3D4E20", "SUCCESS"}, {"0A1B2C3D4E21", "SUCCESS"}}));
  const nlohmann::json ledger = testing::ReadLedgerReport(KD5510EFUSE_PATH, SqliteUrl());
  EXPECT_EQ(ledger["summary"]["free"], 0);
  EXPECT_EQ(ledger["summary"]["burned"], 2);
  EXPECT_EQ(ledger["attempts"].size(), 2u) << ledger.dump();

  // A board burned already needs no address: with the block used up it is
  // skipped as it would be without a ledger, and the ledger learns nothing.
  const testing::ProcessResult again = testing::RunProgram(KD5510EFUSE_PATH, {"program", "--mode", "efuse", "--slot", "0"});
  EXPECT_EQ(again.code, 3) << again.out << again.err;
  EXPECT_EQ(testing::ReadLedgerReport(KD5510EFUSE_PATH, SqliteUrl())["attempts"], ledger["attempts"]);
}

// A ledger the run cannot take addresses from ends it before any adapter is
// written: busy or unreachable is 4, a URL of no back end 2, anything else 1.
TEST_F(LedgerRunSettings, ALedgerTheRunCannotUseLeavesEveryAdapterAsItWas) {
  struct Case {
    const char* name;
    std::string url;
    int exitCode;
    const char* said;  // in the message or on stderr
  };
  const Case cases[] = {
      {"a SQLite path that is a folder", "sqlite:" + dir.Path().string(), 4, "cannot open"},
      {"a PostgreSQL server that is not there",
       "postgresql://kd@/kd5510?host=" + dir.File("no-server").string() + "&port=5432", 4, "cannot connect to"},
      {"a URL of no back end", "ledger.db", 2, "--ledger names no ledger: ledger.db"},
      {"a ledger never initialised", "sqlite:" + dir.File("none/ledger.db").string(), 1, "holds no block"},
  };
  for (int k = 0; k < 2; ++k) AddChip();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SaveSettings(testing::SettingsWithMac("0A1B2C3D4E01"));
    const std::string settingsBefore = testing::ReadBytes(dir.File("MPConf.ini"));
    const testing::ProcessResult run = testing::RunProgram(
        KD5510EFUSE_PATH, {"program", "--mode", "efuse", "--all", "--ledger", c.url, "--json"});
    EXPECT_EQ(run.code, c.exitCode) << run.out << run.err;
    EXPECT_NE((run.out + run.err).find(c.said), std::string::npos) << run.out << run.err;
    for (const auto& chip : chips) EXPECT_EQ(chip->Chip().Efuse(), testing::ErasedArea());
    EXPECT_FALSE(std::filesystem::exists(dir.File("log.txt")));
    EXPECT_EQ(testing::ReadBytes(dir.File("MPConf.ini")), settingsBefore);
  }
}

// --ledger is this run's only: the settings file never learns it. An SPI
// run is recorded with the image it wrote.
TEST_F(LedgerRunSettings, AnSpiRunIsRecordedWithItsImageAndTheSettingsFileKeepsNoLedgerOfTheCommandLine) {
  ASSERT_TRUE(testing::InitLedger(KD5510EFUSE_PATH, SqliteUrl(), "0A1B2C3D4E00", "0A1B2C3D4E0F"));
  SaveSettings(testing::SettingsWithMac("0A1B2C3D4E01", 1));
  std::string image(3000, '\0');
  for (size_t k = 0; k < image.size(); ++k) image[k] = static_cast<char>(k * 13);
  testing::WriteBytes(dir.File("KD5510.ISO"), image);
  const testing::ProcessResult digest = testing::RunProgram("/usr/bin/sha256sum", {dir.File("KD5510.ISO").string()});
  ASSERT_EQ(digest.code, 0) << digest.err;
  for (int k = 0; k < 2; ++k) AddChip();

  const testing::ProcessResult run = testing::RunProgram(
      KD5510EFUSE_PATH, {"program", "--mode", "spi", "--all", "--ledger", SqliteUrl(), "--station", "bench-7"});
  ASSERT_EQ(run.code, 0) << run.out << run.err;
  EXPECT_EQ(testing::ReadBytes(dir.File("MPConf.ini")).find("ledger="), std::string::npos);
  EXPECT_TRUE(LoadSettings().ledger.empty());

  const nlohmann::json ledger = testing::ReadLedgerReport(KD5510EFUSE_PATH, SqliteUrl());
  ASSERT_EQ(ledger["spiRuns"].size(), 2u) << ledger.dump();
  const char* devices[] = {"KDUSBNET00", "KDUSBNET01"};
  for (size_t k = 0; k < 2; ++k) {
    const auto& spi = ledger["spiRuns"][k];
    EXPECT_EQ(spi["device"], devices[k]) << spi.dump();
    EXPECT_EQ(spi["station"], "bench-7");
    EXPECT_EQ(spi["imageSize"], image.size());
    EXPECT_EQ(spi["imageSha256"], digest.out.substr(0, 64));
    EXPECT_EQ(spi["passed"], true);
  }
  // An SPI run uses no address.
  EXPECT_EQ(ledger["summary"]["used"], 0);
}

}  // namespace
}  // namespace kd5510
