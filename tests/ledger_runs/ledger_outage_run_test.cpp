// The PostgreSQL server of a ledger stopped in the middle of a batch: the
// next adapter is refused with the cause and nothing is written to it; once
// the server is back, the batch run again goes on from the ledger.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/control_codes.h"
#include "tests/support/postgres/suite_server.h"
#include "tests/support/process/run_program.h"
#include "tests/support/tool/ledger_record.h"
#include "tests/support/tool/runs_fixture.h"

namespace kd5510 {
namespace {

#ifndef KD5510EFUSE_PATH
#error "KD5510EFUSE_PATH names the tool's executable"
#endif

class LedgerServerGone : public testing::RunsOnChips {
 protected:
  void SetUp() override {
    std::string why;
    server_ = testing::SuitePostgresServer(why);
    if (server_ == nullptr) GTEST_SKIP() << why;
    server_->NewDatabase(database_);
    url_ = server_->Uri(database_);
  }
  // The suite's next test finds the server up whatever this one did.
  void TearDown() override {
    if (server_ != nullptr && !server_->Running()) server_->Start();
  }

  testing::PostgresServer* server_ = nullptr;
  std::string database_ = testing::FreshDatabaseName();
  std::string url_;
};

TEST_F(LedgerServerGone, TheNextAdapterIsRefusedWithTheCauseAndTheBatchGoesOnOnceTheServerIsBack) {
  ASSERT_TRUE(testing::InitLedger(KD5510EFUSE_PATH, url_, "02AA00000010", "02AA0000001F"));
  SaveSettings(testing::SettingsWithMac("0A1B2C3D4E01"));
  for (int k = 0; k < 3; ++k) AddChip();
  // The server goes at the second adapter's first request after the first
  // one's burn: its outcome is in the ledger, the second's reservation not.
  std::atomic<bool> stopped{false};
  chips[1]->OnRequest([&](const testing::EndpointRequest&) {
    if (stopped || testing::DecodedMac(chips[0]->Chip().Efuse()) == "000000000000") return;
    stopped = true;
    EXPECT_TRUE(server_->Stop());
  });
  const std::vector<std::string> batch{"program", "--mode", "efuse", "--all", "--ledger", url_, "--json"};
  const testing::ProcessResult gone = testing::RunProgram(KD5510EFUSE_PATH, batch);
  ASSERT_TRUE(stopped) << gone.out << gone.err;
  EXPECT_EQ(gone.code, 4) << gone.out << gone.err;
  const nlohmann::json doc = nlohmann::json::parse(gone.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << gone.out;
  ASSERT_EQ(doc["adapters"].size(), 3u) << gone.out;
  EXPECT_EQ(doc["adapters"][0]["outcome"], "pass");
  EXPECT_EQ(doc["adapters"][0]["macAfter"], "02AA00000010");
  EXPECT_EQ(doc["adapters"][1]["outcome"], "busy");
  EXPECT_EQ(doc["adapters"][1]["reason"], "ledger-unreachable");
  EXPECT_EQ(doc["adapters"][2]["reason"], "not-reached");
  // The cause names the ledger without anything it must not print.
  EXPECT_NE(gone.err.find("KDUSBNET01: ledger postgresql://"), std::string::npos) << gone.err;
  EXPECT_EQ(chips[1]->Chip().Efuse(), testing::ErasedArea());
  EXPECT_EQ(chips[2]->Chip().Efuse(), testing::ErasedArea());
  // What the operator sees: the last address this station used.
  EXPECT_EQ(SavedMac(), "02AA00000010");

  ASSERT_TRUE(server_->Start());
  const testing::ProcessResult back = testing::RunProgram(KD5510EFUSE_PATH, batch);
  EXPECT_EQ(back.code, 0) << back.out << back.err;
  EXPECT_EQ(testing::DecodedMac(chips[0]->Chip().Efuse()), "02AA00000010");
  EXPECT_EQ(testing::DecodedMac(chips[1]->Chip().Efuse()), "02AA00000011");
  EXPECT_EQ(testing::DecodedMac(chips[2]->Chip().Efuse()), "02AA00000012");
  EXPECT_EQ(SavedMac(), "02AA00000012");

  const nlohmann::json ledger = testing::ReadLedgerReport(KD5510EFUSE_PATH, url_);
  ASSERT_EQ(ledger["attempts"].size(), 3u) << ledger.dump();
  const char* devices[] = {"KDUSBNET00", "KDUSBNET01", "KDUSBNET02"};
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(ledger["attempts"][k]["outcome"], "burned") << ledger.dump();
    EXPECT_EQ(ledger["attempts"][k]["device"], devices[k]) << ledger.dump();
    EXPECT_EQ(ledger["attempts"][k]["mac"], testing::DecodedMac(chips[k]->Chip().Efuse()));
  }
  EXPECT_EQ(ledger["summary"]["unresolved"], 0);
  EXPECT_EQ(ledger["summary"]["used"], 3);
}

// The server gone between an adapter's reservation and its outcome: the
// board is burned, its address stays reserved (unresolved) and the adapter's
// cause says so; the address is never handed out again.
TEST_F(LedgerServerGone, AnOutcomeLostWithTheServerLeavesTheAddressReservedAndTheCauseSaysSo) {
  ASSERT_TRUE(testing::InitLedger(KD5510EFUSE_PATH, url_, "02AA00000010", "02AA0000001F"));
  SaveSettings(testing::SettingsWithMac("0A1B2C3D4E01"));
  for (int k = 0; k < 2; ++k) AddChip();
  std::atomic<bool> stopped{false};
  chips[0]->OnRequest([&](const testing::EndpointRequest& request) {
    if (stopped || request.code() != IOCTL_WRITE_EFUSE) return;
    stopped = true;
    EXPECT_TRUE(server_->Stop());
  });
  const std::vector<std::string> batch{"program", "--mode", "efuse", "--all", "--ledger", url_, "--json"};
  const testing::ProcessResult lost = testing::RunProgram(KD5510EFUSE_PATH, batch);
  ASSERT_TRUE(stopped) << lost.out << lost.err;
  // The next adapter finds no server: held, so 4.
  EXPECT_EQ(lost.code, 4) << lost.out << lost.err;
  const nlohmann::json doc = nlohmann::json::parse(lost.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << lost.out;
  ASSERT_EQ(doc["adapters"].size(), 2u) << lost.out;
  const auto& first = doc["adapters"][0];
  EXPECT_EQ(first["outcome"], "pass") << first.dump();
  EXPECT_EQ(first["macAfter"], "02AA00000010");
  ASSERT_TRUE(first.contains("cause")) << first.dump();
  EXPECT_NE(first["cause"].get<std::string>().find("the address stays reserved there"), std::string::npos)
      << first.dump();
  EXPECT_EQ(doc["adapters"][1]["reason"], "ledger-unreachable");
  EXPECT_EQ(testing::DecodedMac(chips[0]->Chip().Efuse()), "02AA00000010");
  EXPECT_EQ(chips[1]->Chip().Efuse(), testing::ErasedArea());

  ASSERT_TRUE(server_->Start());
  const testing::ProcessResult back = testing::RunProgram(KD5510EFUSE_PATH, batch);
  EXPECT_EQ(back.code, 0) << back.out << back.err;
  EXPECT_EQ(testing::DecodedMac(chips[1]->Chip().Efuse()), "02AA00000011");
  const nlohmann::json ledger = testing::ReadLedgerReport(KD5510EFUSE_PATH, url_);
  ASSERT_EQ(ledger["attempts"].size(), 2u) << ledger.dump();
  EXPECT_EQ(ledger["attempts"][0]["mac"], "02AA00000010");
  EXPECT_EQ(ledger["attempts"][0]["outcome"], "reserved");
  EXPECT_EQ(ledger["attempts"][1]["outcome"], "burned");
  EXPECT_EQ(ledger["summary"]["unresolved"], 1);
  EXPECT_EQ(ledger["summary"]["used"], 2);
}

}  // namespace
}  // namespace kd5510
