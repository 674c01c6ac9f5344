// `kd5510efuse ledger` through its Run function: init, report, import and
// their refusals, on a SQLite file and on the suite's PostgreSQL server.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/postgres/suite_server.h"
#include "tests/support/process/files.h"
#include "tests/support/process/temp_dir.h"
#include "tool/app/commands.h"

namespace kd5510 {
namespace {

class LedgerCommand : public ::testing::Test {
 protected:
  int Run(std::vector<std::string> args) {
    out.str("");
    err.str("");
    return RunLedgerCommand(args, out, err);
  }
  std::string Log(const std::string& name, const std::string& text) {
    const auto path = dir.File(name);
    testing::WriteBytes(path, text);
    return path.string();
  }

  testing::TempDir dir;
  std::string sqlite = "sqlite:" + dir.File("ledger.db").string();
  std::ostringstream out, err;
};

TEST_F(LedgerCommand, InitReportAndImportOnSqlite) {
  EXPECT_EQ(Run({"report", sqlite}), 1);  // never initialised
  EXPECT_NE(err.str().find("ledger init"), std::string::npos) << err.str();

  ASSERT_EQ(Run({"init", sqlite, "--first", "0A1B2C3D4E00", "--last", "0a1b2c3d4e0f"}), 0) << err.str();
  EXPECT_NE(out.str().find("0A1B2C3D4E00-0A1B2C3D4E0F (16 addresses)"), std::string::npos) << out.str();
  EXPECT_EQ(Run({"init", sqlite, "--first", "0A1B2C3D4E0F", "--last", "0A1B2C3D4E1F"}), 1);
  EXPECT_NE(err.str().find("overlaps"), std::string::npos) << err.str();

  const std::string log = Log("log.txt",
                              "2026-12-15 06:46:56   0A1B2C3D4E01  SUCCESS\r\n"
                              "2026-12-15 06:46:57   0A1B2C3D4E02  fail\r\n"
                              "2026-12-15 06:46:58   0A1B2C3D4E03  SUCCESS\r\n");
  const std::string other = Log("other.txt", "2026-12-16 07:00:00   0A1B2C3D4E03  SUCCESS\r\n");
  EXPECT_EQ(Run({"import", sqlite, log, "--station", "bench-1"}), 0) << err.str();
  EXPECT_NE(out.str().find("imported 2 of 2"), std::string::npos) << out.str();
  // Another station's log names an address already recorded.
  EXPECT_EQ(Run({"import", sqlite, "--station", "bench-2", other}), 1);
  EXPECT_NE(err.str().find("conflict: 0A1B2C3D4E03"), std::string::npos) << err.str();

  ASSERT_EQ(Run({"report", sqlite, "--json"}), 0) << err.str();
  const nlohmann::json report = nlohmann::json::parse(out.str());
  EXPECT_EQ(report["summary"]["used"], 2);
  EXPECT_EQ(report["summary"]["free"], 14);
  ASSERT_EQ(report["attempts"].size(), 2u);
  EXPECT_EQ(report["attempts"][1]["mac"], "0A1B2C3D4E03");
  EXPECT_EQ(report["attempts"][1]["station"], "bench-1");

  ASSERT_EQ(Run({"report", sqlite, "--station", "nobody-here"}), 0);
  EXPECT_NE(out.str().find("summary: 16 addresses, used 2, free 14, burned 2"), std::string::npos) << out.str();
  EXPECT_EQ(out.str().find("0A1B2C3D4E01  burned"), std::string::npos) << out.str();
}

TEST_F(LedgerCommand, ArgumentsItDoesNotTakeAreUsageErrors) {
  const std::vector<std::vector<std::string>> refused = {
      {},
      {"drop", sqlite},
      {"init"},
      {"init", sqlite, "--first", "0A1B2C3D4E00"},                              // no --last
      {"init", sqlite, "--first", "0A1B2C3D4E10", "--last", "0A1B2C3D4E00"},    // backwards
      {"init", sqlite, "--first", "0B1B2C3D4E00", "--last", "0B1B2C3D4E10"},    // group addresses
      {"init", sqlite, "--first", "0A1B2C3D4E00", "--last", "0C1B2C3D4E10"},    // crosses a first byte
      {"init", sqlite, "--first", "0A1B2C3D4E", "--last", "0A1B2C3D4E10"},      // short
      {"report", sqlite, "--first", "0A1B2C3D4E00"},
      {"report", sqlite, "--since", "yesterday"},
      {"report", sqlite, "extra"},
      {"import", sqlite},
      {"import", sqlite, dir.File("missing.txt").string()},
      {"report", "ledger.db"},
  };
  for (const auto& args : refused) {
    std::string words;
    for (const auto& word : args) words += word + " ";
    EXPECT_EQ(Run(args), 2) << words;
    EXPECT_FALSE(err.str().empty()) << words;
  }
  EXPECT_FALSE(testing::PathExists(dir.File("ledger.db"))) << "a refused command made the ledger file";
}

TEST_F(LedgerCommand, AnUnreachableServerExitsFourWithoutThePassword) {
  EXPECT_EQ(Run({"report", "postgresql://op:s3cret@/ledger?host=/nonexistent/dir"}), 4);
  EXPECT_NE(err.str().find("postgresql://op@/ledger?host=/nonexistent/dir"), std::string::npos) << err.str();
  EXPECT_EQ(err.str().find("s3cret"), std::string::npos) << err.str();
}

TEST_F(LedgerCommand, InitAndReportOnPostgres) {
  std::string why;
  testing::PostgresServer* server = testing::SuitePostgresServer(why);
  if (server == nullptr) GTEST_SKIP() << why;
  const std::string name = testing::FreshDatabaseName();
  server->NewDatabase(name);
  const std::string uri = server->Uri(name);
  ASSERT_EQ(Run({"init", uri, "--first", "02AA00000000", "--last", "02AA000000FF"}), 0) << err.str();
  const std::string log = Log("log.txt", "2026-12-15 06:46:56   02AA00000005  SUCCESS\r\n");
  ASSERT_EQ(Run({"import", uri, log}), 0) << err.str();
  ASSERT_EQ(Run({"report", uri}), 0) << err.str();
  EXPECT_NE(out.str().find("02AA00000005  burned (log)"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("used 1, free 255"), std::string::npos) << out.str();
}

}  // namespace
}  // namespace kd5510
