// Four stations at once on one block: four tool processes, each in a folder
// of its own against a kd5510d of its own with four adapters, all taking
// their addresses from one ledger. Every board gets an address of its own,
// and the ledger's report says which board holds which.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/host/host_process.h"
#include "tests/support/postgres/suite_server.h"
#include "tests/support/process/child_process.h"
#include "tests/support/process/files.h"
#include "tests/support/process/run_program.h"
#include "tests/support/tool/ledger_record.h"
#include "tests/support/tool/runs_fixture.h"

namespace kd5510 {
namespace {

#ifndef KD5510EFUSE_PATH
#error "KD5510EFUSE_PATH names the tool's executable"
#endif

constexpr unsigned kStations = 4;
constexpr unsigned kAdaptersEach = 4;
constexpr uint64_t kBlockFirst = 0x0A1B2C3D4E00;
constexpr uint64_t kBlockLast = 0x0A1B2C3D4E3F;

std::string Hex12(uint64_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%012llX", static_cast<unsigned long long>(value));
  return text;
}

// The back end of the ledger, by name.
class FourStations : public ::testing::TestWithParam<const char*> {
 protected:
  // The ledger's URL; empty (the test skipped) where the back end is missing.
  std::string LedgerUrl() {
    if (std::string(GetParam()) == "sqlite") return "sqlite:" + dir.File("ledger.db").string();
    std::string why;
    testing::PostgresServer* server = testing::SuitePostgresServer(why);
    if (server == nullptr) return {};
    const std::string database = testing::FreshDatabaseName();
    server->NewDatabase(database);
    return server->Uri(database);
  }

  testing::TempDir dir;
  std::array<testing::HostProcess, kStations> hosts;
};

TEST_P(FourStations, SixteenBoardsGetSixteenAddressesAndTheReportSaysWhichHoldsWhich) {
  const std::string url = LedgerUrl();
  if (url.empty()) {
    std::string why;
    testing::SuitePostgresServer(why);
    GTEST_SKIP() << why;
  }
  ASSERT_TRUE(testing::InitLedger(KD5510EFUSE_PATH, url, Hex12(kBlockFirst), Hex12(kBlockLast)));
  for (testing::HostProcess& host : hosts) ASSERT_TRUE(host.Start(kAdaptersEach)) << host.Log();

  std::array<testing::ChildProcess, kStations> tools;
  std::array<std::filesystem::path, kStations> folders;
  for (unsigned s = 0; s < kStations; ++s) {
    folders[s] = dir.Path() / ("station-" + std::to_string(s));
    std::filesystem::create_directories(folders[s]);
    // Each station's own counter starts at one address; the ledger, not
    // the counter, decides.
    testing::WriteBytes(folders[s] / "MPConf.ini",
                        "[CFG]\r\nmac=0A1B2C3D4E01\r\nmanu=ACME\r\npros=NET 100\r\nvid=1234\r\npid=ABCD\r\n"
                        "led=0102\r\nbspi=1\r\nbmpspi=0\r\n");
  }
  for (unsigned s = 0; s < kStations; ++s) {
    testing::SpawnOptions options;
    options.out = folders[s] / "out";
    options.err = folders[s] / "err";
    options.environment =
        testing::EnvironmentWith({"KD5510_DEVICE_DIR=" + hosts[s].DeviceDir().string()}, "KD5510_");
    ASSERT_TRUE(tools[s].Start("/usr/bin/env",
                               {"--chdir=" + folders[s].string(), KD5510EFUSE_PATH, "program", "--mode", "efuse",
                                "--all", "--ledger", url, "--station", "station-" + std::to_string(s)},
                               options));
  }
  for (unsigned s = 0; s < kStations; ++s) {
    EXPECT_EQ(tools[s].Wait(), 0) << testing::ReadBytes(folders[s] / "out") << testing::ReadBytes(folders[s] / "err");
  }
  for (testing::HostProcess& host : hosts) EXPECT_EQ(host.Stop(), 0) << host.Log();

  // What the chips hold, by station and control device.
  std::map<std::pair<std::string, std::string>, std::string> onChips;
  std::set<std::string> addresses;
  for (unsigned s = 0; s < kStations; ++s) {
    for (unsigned c = 0; c < kAdaptersEach; ++c) {
      const std::string mac = testing::DecodedMac(hosts[s].EfuseState(c));
      EXPECT_TRUE(addresses.insert(mac).second) << mac << " is on two boards";
      onChips[{"station-" + std::to_string(s), "KDUSBNET0" + std::to_string(c)}] = mac;
    }
  }
  ASSERT_EQ(addresses.size(), kStations * kAdaptersEach);
  // The lowest free ones were handed out, none twice.
  EXPECT_EQ(*addresses.begin(), Hex12(kBlockFirst));
  EXPECT_EQ(*addresses.rbegin(), Hex12(kBlockFirst + kStations * kAdaptersEach - 1));

  const nlohmann::json report = testing::ReadLedgerReport(KD5510EFUSE_PATH, url);
  ASSERT_EQ(report["attempts"].size(), kStations * kAdaptersEach) << report.dump();
  std::map<std::pair<std::string, std::string>, std::string> inLedger;
  for (const auto& attempt : report["attempts"]) {
    EXPECT_EQ(attempt["outcome"], "burned") << attempt.dump();
    EXPECT_EQ(attempt["macBefore"], "000000000000") << attempt.dump();
    EXPECT_EQ(attempt["vid"], "1234");
    EXPECT_EQ(attempt["manufacturer"], "ACME");
    inLedger[{attempt["station"], attempt["device"]}] = attempt["mac"];
  }
  EXPECT_EQ(inLedger, onChips);
  EXPECT_EQ(report["summary"]["used"], kStations * kAdaptersEach);
  EXPECT_EQ(report["summary"]["burned"], kStations * kAdaptersEach);
  EXPECT_EQ(report["summary"]["unresolved"], 0);

  // Each station's settings file shows the last address it used and never
  // learns a ledger given on the command line; its log has its own lines.
  for (unsigned s = 0; s < kStations; ++s) {
    const std::string station = "station-" + std::to_string(s);
    std::string last;
    std::set<std::string> own;
    for (unsigned c = 0; c < kAdaptersEach; ++c) {
      const std::string mac = onChips[{station, "KDUSBNET0" + std::to_string(c)}];
      own.insert(mac);
      last = std::max(last, mac);
    }
    const std::string settings = testing::ReadBytes(folders[s] / "MPConf.ini");
    EXPECT_NE(settings.find("mac=" + last + "\r\n"), std::string::npos) << station << ": " << settings;
    EXPECT_EQ(settings.find("ledger="), std::string::npos) << settings;
    std::set<std::string> logged;
    for (const testing::LogLine& line : testing::ReadLog(folders[s] / "log.txt")) {
      EXPECT_EQ(line.outcome, "SUCCESS") << station;
      logged.insert(line.text);
    }
    EXPECT_EQ(logged, own) << station;
  }
}

INSTANTIATE_TEST_SUITE_P(BackEnds, FourStations, ::testing::Values("sqlite", "postgresql"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
}  // namespace kd5510
