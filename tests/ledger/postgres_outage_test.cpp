// The PostgreSQL server going away and coming back under a ledger in use:
// a reservation refused with its cause, an outcome tried again, an address
// whose outcome was lost never handed out again.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/postgres/suite_server.h"
#include "tool/ledger/address_ledger.h"
#include "tool/ledger/ledger_text.h"

namespace kd5510 {
namespace {

constexpr uint64_t kBlockFirst = 0x02AA00000000;

class PostgresOutage : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    server_ = testing::SuitePostgresServer(why);
    if (server_ == nullptr) GTEST_SKIP() << why;
    url_ = server_->NewDatabase(testing::FreshDatabaseName());
    std::string cause;
    ASSERT_EQ(OpenLedger(url_, ledger_, cause, options_), LedgerStatus::Ok) << cause;
    ASSERT_EQ(ledger_->Init(kBlockFirst, kBlockFirst + 9, cause), LedgerStatus::Ok) << cause;
  }
  // The suite's next test finds the server up whatever this one did.
  void TearDown() override {
    if (server_ != nullptr && !server_->Running()) server_->Start();
  }

  LedgerStatus Reserve(int64_t& attempt, std::string& mac, std::string& cause) {
    return ledger_->Reserve({"bench-1", "KDUSBNET00", "1234", "ABCD", "", "", "0102", "1", ""}, attempt, mac, cause);
  }

  testing::PostgresServer* server_ = nullptr;
  std::string url_;
  LedgerOptions options_{std::chrono::milliseconds(5000), 3, std::chrono::milliseconds(20)};
  std::unique_ptr<AddressLedger> ledger_;
};

TEST_F(PostgresOutage, AReservationWhileTheServerIsDownIsRefusedAndTheLedgerGoesOnWhenItIsBack) {
  int64_t attempt = 0;
  std::string mac, cause;
  ASSERT_EQ(Reserve(attempt, mac, cause), LedgerStatus::Ok) << cause;
  ASSERT_EQ(ledger_->Record(attempt, AttemptOutcome::Burned, cause), LedgerStatus::Ok) << cause;

  ASSERT_TRUE(server_->Stop());
  cause.clear();
  EXPECT_EQ(Reserve(attempt, mac, cause), LedgerStatus::Unreachable);
  EXPECT_NE(cause.find(server_->SocketDir()), std::string::npos) << "the cause names where: " << cause;

  ASSERT_TRUE(server_->Start());
  ASSERT_EQ(Reserve(attempt, mac, cause), LedgerStatus::Ok) << cause;
  EXPECT_EQ(mac, MacText(kBlockFirst + 1));
}

TEST_F(PostgresOutage, AnOutcomeThatCannotBeRecordedLeavesItsAddressReservedForGood) {
  int64_t attempt = 0;
  std::string mac, cause;
  ASSERT_EQ(Reserve(attempt, mac, cause), LedgerStatus::Ok) << cause;
  ASSERT_TRUE(server_->Stop());
  EXPECT_EQ(ledger_->Record(attempt, AttemptOutcome::Burned, cause), LedgerStatus::Unreachable);
  EXPECT_NE(cause.find("unresolved"), std::string::npos) << cause;
  ASSERT_TRUE(server_->Start());

  LedgerReport report;
  ASSERT_EQ(ledger_->Report({}, report, cause), LedgerStatus::Ok) << cause;
  EXPECT_EQ(report.summary.unresolved, 1u);
  ASSERT_EQ(report.attempts.size(), 1u);
  EXPECT_EQ(report.attempts[0].outcome, AttemptOutcome::Reserved);
  int64_t next = 0;
  std::string nextMac;
  ASSERT_EQ(Reserve(next, nextMac, cause), LedgerStatus::Ok) << cause;
  EXPECT_NE(nextMac, mac);
  // Recorded late, once the server answers again.
  EXPECT_EQ(ledger_->Record(attempt, AttemptOutcome::Burned, cause), LedgerStatus::Ok) << cause;
}

TEST_F(PostgresOutage, AnOutcomeIsTriedAgainUntilTheServerIsBack) {
  // Tries enough to outlast a server start (at most 100 x 100 ms).
  const LedgerOptions patientOptions{std::chrono::milliseconds(5000), 100, std::chrono::milliseconds(100)};
  std::unique_ptr<AddressLedger> patient;
  std::string mac, cause;
  ASSERT_EQ(OpenLedger(url_, patient, cause, patientOptions), LedgerStatus::Ok) << cause;
  int64_t attempt = 0;
  ASSERT_EQ(patient->Reserve({"bench-2", "KDUSBNET03", "", "", "", "", "", "", ""}, attempt, mac, cause),
            LedgerStatus::Ok) << cause;
  ASSERT_TRUE(server_->Stop());
  bool started = false;
  std::thread starter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    started = server_->Start();
  });
  const LedgerStatus recorded = patient->Record(attempt, AttemptOutcome::FailedAfterWrite, cause);
  starter.join();
  ASSERT_TRUE(started);
  EXPECT_EQ(recorded, LedgerStatus::Ok) << cause;
  LedgerReport report;
  ASSERT_EQ(ledger_->Report({}, report, cause), LedgerStatus::Ok) << cause;
  EXPECT_EQ(report.summary.failedAfterWrite, 1u);
  EXPECT_EQ(report.summary.unresolved, 0u);
}

TEST_F(PostgresOutage, NoMessageShowsThePassword) {
  const std::string password = "s3cretPW";
  // The server trusts its socket, so the password is carried but not needed.
  const std::string uri = "postgresql://kdledger:" + password + "@/" + "nodb_here?host=" + server_->SocketDir();
  const std::string keywords = server_->ConnInfo("nodb_here") + " password='" + password + "'";
  const std::string nowhere = "host=/nonexistent/dir password=" + password + " dbname=x";
  for (const std::string& url : {uri, keywords, nowhere}) {
    std::unique_ptr<AddressLedger> ledger;
    std::string cause;
    EXPECT_EQ(OpenLedger(url, ledger, cause), LedgerStatus::Unreachable) << url;
    EXPECT_FALSE(cause.empty());
    EXPECT_EQ(cause.find(password), std::string::npos) << cause;
  }
  // A ledger reached with a password: its messages name it without.
  std::unique_ptr<AddressLedger> ledger;
  std::string cause;
  const std::string withPassword = url_ + " password=" + password;
  ASSERT_EQ(OpenLedger(withPassword, ledger, cause), LedgerStatus::Ok) << cause;
  std::string mac;
  int64_t attempt = 0;
  ASSERT_EQ(ledger->Init(kBlockFirst, kBlockFirst, cause), LedgerStatus::Conflict);
  EXPECT_EQ(cause.find(password), std::string::npos) << cause;
  ASSERT_EQ(ledger->Reserve({}, attempt, mac, cause), LedgerStatus::Ok) << cause;
  ASSERT_EQ(ledger->Reserve({}, attempt, mac, cause), LedgerStatus::Ok) << cause;
  EXPECT_EQ(ledger->Record(attempt + 7, AttemptOutcome::Burned, cause), LedgerStatus::Refused);
  EXPECT_EQ(cause.find(password), std::string::npos) << cause;
}

}  // namespace
}  // namespace kd5510
