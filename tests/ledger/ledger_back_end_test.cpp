// Both back ends through one table of cases: the same calls on a SQLite
// file and on a PostgreSQL server of the suite's own must give the same
// addresses, outcomes and reports.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/postgres/suite_server.h"
#include "tests/support/process/child_process.h"
#include "tests/support/process/temp_dir.h"
#include "tool/ledger/address_ledger.h"
#include "tool/ledger/ledger_text.h"

namespace kd5510 {
namespace {

enum class BackEnd { Sqlite, Postgres };

// The last byte is zero, so an address at a small offset differs only in its final two digits:
// kFirst + 1 is 0A1B2C3D4E01.
constexpr uint64_t kFirst = 0x0A1B2C3D4E00;

// Fills in a complete set of facts in which only station and device vary. The round-trip check in
// the reservation test relies on the fixed manufacturer and the default device name.
BurnFacts Facts(const std::string& station, const std::string& device = "KDUSBNET00") {
  return {station, device, "1234", "ABCD", "ACME", "NET 100", "0102", "1", "000000000000"};
}

// Runs every TEST_P below once per back end. The fixture keeps just the URL and no open ledger, so
// a test can open as many independent connections to the same store as it needs.
class LedgerBackEnds : public ::testing::TestWithParam<BackEnd> {
 protected:
  // Gives each test an empty store: a file in its own temporary directory, or a new database on
  // the suite's server. GTEST_SKIP returns from this function, so the line that uses the server is
  // not reached when there is none.
  void SetUp() override {
    if (GetParam() == BackEnd::Sqlite) {
      url_ = "sqlite:" + dir_.File("ledger.db").string();
      return;
    }
    std::string why;
    if (testing::SuitePostgresServer(why) == nullptr) GTEST_SKIP() << why;
    url_ = testing::SuitePostgresServer(why)->NewDatabase(testing::FreshDatabaseName());
  }

  // A failed open is recorded as a test failure and may leave the pointer null, which is why
  // callers assert on the result before using it.
  std::unique_ptr<AddressLedger> Open() const {
    std::unique_ptr<AddressLedger> ledger;
    std::string cause;
    EXPECT_EQ(OpenLedger(url_, ledger, cause), LedgerStatus::Ok) << cause;
    return ledger;
  }

  // A ledger with one block of `size` addresses from kFirst.
  std::unique_ptr<AddressLedger> WithBlock(uint64_t size) const {
    auto ledger = Open();
    std::string cause;
    if (ledger) {
      // The last address is inclusive, hence the - 1: a size of 3 covers kFirst to kFirst + 2.
      EXPECT_EQ(ledger->Init(kFirst, kFirst + size - 1, cause), LedgerStatus::Ok) << cause;
    }
    return ledger;
  }

  // Returns the address and passes the attempt's number back through the reference. That number is
  // what Record later needs to attach an outcome.
  static std::string Reserve(AddressLedger& ledger, int64_t& attempt, const std::string& station = "bench-1") {
    std::string mac, cause;
    EXPECT_EQ(ledger.Reserve(Facts(station), attempt, mac, cause), LedgerStatus::Ok) << cause;
    return mac;
  }

  static LedgerReport ReportOf(AddressLedger& ledger, const ReportFilter& filter = {}) {
    LedgerReport report;
    std::string cause;
    EXPECT_EQ(ledger.Report(filter, report, cause), LedgerStatus::Ok) << cause;
    return report;
  }

  testing::TempDir dir_;
  std::string url_;
};

TEST_P(LedgerBackEnds, ALedgerNeverInitialisedHasNoBlock) {
  auto ledger = Open();
  ASSERT_TRUE(ledger);
  int64_t attempt = 0;
  std::string mac, cause;
  // Opening a ledger works without any block; it is reserving and reporting that are refused. The
  // cause has to name the command that sets a block up.
  EXPECT_EQ(ledger->Reserve(Facts("bench-1"), attempt, mac, cause), LedgerStatus::NoBlock);
  EXPECT_NE(cause.find("ledger init"), std::string::npos) << cause;
  LedgerReport report;
  EXPECT_EQ(ledger->Report({}, report, cause), LedgerStatus::NoBlock);
}

TEST_P(LedgerBackEnds, InitRefusesAnOverlappingBlockAndTakesAnAdjacentOne) {
  auto ledger = WithBlock(16);
  ASSERT_TRUE(ledger);
  struct Case {
    uint64_t first, last;
    LedgerStatus status;
  };
  // The existing block runs from offset 0 to 15, both included. An overlap of a single address at
  // either end is therefore a conflict, while a block starting at offset 16 is accepted.
  const Case cases[] = {
      {kFirst + 15, kFirst + 20, LedgerStatus::Conflict},  // shares the last address
      {kFirst - 4, kFirst, LedgerStatus::Conflict},        // shares the first
      {kFirst + 2, kFirst + 3, LedgerStatus::Conflict},    // inside
      {kFirst - 8, kFirst + 40, LedgerStatus::Conflict},   // around
      {kFirst + 16, kFirst + 31, LedgerStatus::Ok},        // right behind it
  };
  for (const Case& c : cases) {
    std::string cause;
    EXPECT_EQ(ledger->Init(c.first, c.last, cause), c.status) << MacText(c.first) << "-" << MacText(c.last);
    if (c.status == LedgerStatus::Conflict) {
      EXPECT_NE(cause.find("overlaps"), std::string::npos) << cause;
    }
  }
  const LedgerReport report = ReportOf(*ledger);
  // The refused blocks must leave nothing behind: two blocks of 16 addresses make 32, and since
  // nothing has been reserved, all of them are free.
  ASSERT_EQ(report.blocks.size(), 2u);
  EXPECT_EQ(report.summary.size, 32u);
  EXPECT_EQ(report.summary.free, 32u);
}

TEST_P(LedgerBackEnds, ReservationsTakeTheLowestFreeAddressAndOnlyAWriteFreeFailureGivesItBack) {
  auto ledger = WithBlock(3);
  ASSERT_TRUE(ledger);
  int64_t a1 = 0, a2 = 0, a3 = 0, a4 = 0;
  EXPECT_EQ(Reserve(*ledger, a1), MacText(kFirst));
  EXPECT_EQ(Reserve(*ledger, a2), MacText(kFirst + 1));
  std::string cause;
  // Nothing reached the chip: the address is free again, and the lowest.
  ASSERT_EQ(ledger->Record(a1, AttemptOutcome::FailedBeforeWrite, cause), LedgerStatus::Ok) << cause;
  EXPECT_EQ(Reserve(*ledger, a3), MacText(kFirst));
  // Bytes reached the chip: the address is gone for good.
  ASSERT_EQ(ledger->Record(a2, AttemptOutcome::FailedAfterWrite, cause), LedgerStatus::Ok) << cause;
  EXPECT_EQ(Reserve(*ledger, a4), MacText(kFirst + 2));
  ASSERT_EQ(ledger->Record(a3, AttemptOutcome::Burned, cause), LedgerStatus::Ok) << cause;

  int64_t none = 0;
  std::string mac;
  // No address is left: the first is burned, the second was lost to a failed write, and the third
  // is still reserved without an outcome. An open reservation holds its address just as firmly as
  // a burn.
  EXPECT_EQ(ledger->Reserve(Facts("bench-1"), none, mac, cause), LedgerStatus::UsedUp);
  EXPECT_FALSE(cause.empty());

  const LedgerReport report = ReportOf(*ledger);
  EXPECT_EQ(report.summary.size, 3u);
  // Counts addresses, not attempts: one burned, one failed after write and one unresolved make 3.
  // The attempt that failed before writing appears among the four rows but uses up no address,
  // since a later attempt took the same one.
  EXPECT_EQ(report.summary.used, 3u);
  EXPECT_EQ(report.summary.free, 0u);
  EXPECT_EQ(report.summary.burned, 1u);
  EXPECT_EQ(report.summary.failedAfterWrite, 1u);
  EXPECT_EQ(report.summary.unresolved, 1u);  // a4 never got its outcome
  ASSERT_EQ(report.attempts.size(), 4u);
  EXPECT_EQ(report.attempts[0].outcome, AttemptOutcome::FailedBeforeWrite);
  EXPECT_FALSE(report.attempts[0].ended.empty());
  // An attempt without an outcome keeps the status Reserved and an empty end time, whereas the
  // first attempt, which did get an outcome, has one.
  EXPECT_EQ(report.attempts[3].outcome, AttemptOutcome::Reserved);
  EXPECT_TRUE(report.attempts[3].ended.empty());
  // The facts come back as they were recorded.
  EXPECT_EQ(report.attempts[2].facts.manufacturer, "ACME");
  EXPECT_EQ(report.attempts[2].facts.controlDevice, "KDUSBNET00");
  // The time itself cannot be predicted, so only its length is compared with a sample of the
  // expected format.
  EXPECT_EQ(report.attempts[2].started.size(), std::string("2026-12-15T06:46:56.123Z").size());
}

TEST_P(LedgerBackEnds, AnOutcomeRecordedTwiceStandsAndCannotBeChanged) {
  auto ledger = WithBlock(4);
  ASSERT_TRUE(ledger);
  int64_t attempt = 0;
  Reserve(*ledger, attempt);
  std::string cause;
  ASSERT_EQ(ledger->Record(attempt, AttemptOutcome::Burned, cause), LedgerStatus::Ok) << cause;
  // A retry whose first answer was lost.
  EXPECT_EQ(ledger->Record(attempt, AttemptOutcome::Burned, cause), LedgerStatus::Ok) << cause;
  // Repeating the same outcome is accepted, but a different one is refused, and the cause names
  // the outcome that stands. Accepting this change would free an address that is already in a
  // chip.
  EXPECT_EQ(ledger->Record(attempt, AttemptOutcome::FailedBeforeWrite, cause), LedgerStatus::Refused);
  EXPECT_NE(cause.find("burned"), std::string::npos) << cause;
  // An unknown attempt number is refused, and so is Reserved on the next line, because it is the
  // starting state and not an outcome.
  EXPECT_EQ(ledger->Record(attempt + 100, AttemptOutcome::Burned, cause), LedgerStatus::Refused);
  EXPECT_EQ(ledger->Record(attempt, AttemptOutcome::Reserved, cause), LedgerStatus::Refused);
  EXPECT_EQ(ReportOf(*ledger).summary.burned, 1u);
}

TEST_P(LedgerBackEnds, TheReportFiltersItsRowsButCountsTheWholeLedger) {
  auto ledger = WithBlock(10);
  ASSERT_TRUE(ledger);
  int64_t attempt = 0;
  Reserve(*ledger, attempt, "bench-1");
  Reserve(*ledger, attempt, "bench-2");
  Reserve(*ledger, attempt, "bench-2");
  std::string cause;
  // The SPI run belongs to bench-2, so it must appear under that station's filter and be absent
  // under bench-1's.
  ASSERT_EQ(ledger->RecordSpi({"bench-2", "KDUSBNET01", "0A1B2C3D4E01", 8192, std::string(64, 'a')}, true, cause),
            LedgerStatus::Ok) << cause;

  // The filter holds a station and an earliest start time, and an empty string leaves that
  // criterion open.
  const LedgerReport bench2 = ReportOf(*ledger, {"bench-2", ""});
  EXPECT_EQ(bench2.attempts.size(), 2u);
  ASSERT_EQ(bench2.spiRuns.size(), 1u);
  EXPECT_EQ(bench2.spiRuns[0].facts.imageSize, 8192u);
  EXPECT_TRUE(bench2.spiRuns[0].passed);
  EXPECT_EQ(ReportOf(*ledger, {"bench-1", ""}).spiRuns.size(), 0u);

  const LedgerReport later = ReportOf(*ledger, {"", "2999-01-01T00:00:00.000Z"});
  EXPECT_TRUE(later.attempts.empty());
  // The time filter removes all rows here, yet the summary still counts the three reservations,
  // because the filter applies to the rows and not to the totals.
  EXPECT_EQ(later.summary.used, 3u);
  EXPECT_EQ(later.summary.unresolved, 3u);
  EXPECT_EQ(ReportOf(*ledger, {"", "2000-01-01T00:00:00.000Z"}).attempts.size(), 3u);
}

TEST_P(LedgerBackEnds, ImportRecordsLoggedBurnsAndReportsConflicts) {
  auto ledger = WithBlock(4);
  ASSERT_TRUE(ledger);
  int64_t attempt = 0;
  const std::string byRun = Reserve(*ledger, attempt);  // kFirst
  std::string cause;
  ASSERT_EQ(ledger->Record(attempt, AttemptOutcome::Burned, cause), LedgerStatus::Ok);

  const std::vector<LoggedBurn> burns = {
      {byRun, "2026-12-01T08:00:00.000Z"},                     // a run recorded it
      {MacText(kFirst + 1), "2026-12-01T08:00:01.000Z"},       // new
      {MacText(kFirst + 1), "2026-12-01T08:00:02.000Z"},       // the same address again
      {"JUNK", "2026-12-01T08:00:03.000Z"},                    // no address
      {MacText(kFirst + 0x100), "2026-12-01T08:00:04.000Z"},   // history outside the block
  };
  ImportResult result;
  ASSERT_EQ(ledger->Import(burns, "old-bench", result, cause), LedgerStatus::Ok) << cause;
  // The two imported lines are the new address and the one outside the block, which is also
  // counted in outsideBlocks. The other three lines become conflicts, so the five lines are
  // accounted for as 2 + 3.
  EXPECT_EQ(result.imported, 2u);
  EXPECT_EQ(result.outsideBlocks, 1u);
  ASSERT_EQ(result.conflicts.size(), 3u);
  EXPECT_EQ(result.conflicts[0].mac, byRun);
  // The cause names the station whose run already holds the address, so the operator can trace it.
  EXPECT_NE(result.conflicts[0].cause.find("bench-1"), std::string::npos) << result.conflicts[0].cause;
  EXPECT_NE(result.conflicts[1].cause.find("twice"), std::string::npos) << result.conflicts[1].cause;

  // The same log again: nothing new, nothing taken for a conflict.
  ImportResult again;
  // Sends just the line that was imported before. Same address, same time and same source make it
  // a repeat rather than a conflict, so a log can be imported again without harm.
  ASSERT_EQ(ledger->Import({burns[1]}, "old-bench", again, cause), LedgerStatus::Ok) << cause;
  EXPECT_EQ(again.imported, 0u);
  EXPECT_EQ(again.alreadyImported, 1u);
  EXPECT_TRUE(again.conflicts.empty());

  // The imported address is never handed out.
  EXPECT_EQ(Reserve(*ledger, attempt), MacText(kFirst + 2));
  const LedgerReport report = ReportOf(*ledger);
  // The burn made by the run and the imported one inside the block make 2. The imported address
  // outside the block has a row among the four attempts but does not enter this total.
  EXPECT_EQ(report.summary.burned, 2u);
  ASSERT_EQ(report.attempts.size(), 4u);
  EXPECT_TRUE(report.attempts[1].imported);
  // Keeps the time from the log's first line for this address, not the time of the import or of
  // the duplicate line.
  EXPECT_EQ(report.attempts[1].started, "2026-12-01T08:00:01.000Z");
}

TEST_P(LedgerBackEnds, ConcurrentReserversEachWithItsConnectionGetDistinctAddresses) {
  constexpr int kThreads = 6, kEach = 5;
  // The temporary ledger is destroyed at the end of this statement, so the block exists but no
  // connection is left over. It has 6 * 5 = 30 addresses, exactly as many as the threads will ask
  // for.
  ASSERT_TRUE(WithBlock(kThreads * kEach));
  // Sized up front so that each thread writes to its own element. The vectors are not resized
  // while the threads run, so no lock is needed, and the results are read after the joins.
  std::vector<std::vector<std::string>> got(kThreads);
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::unique_ptr<AddressLedger> ledger;
      std::string cause;
      if (OpenLedger(url_, ledger, cause) != LedgerStatus::Ok) {
        failures[t] = cause;
        return;
      }
      for (int i = 0; i < kEach; ++i) {
        int64_t attempt = 0;
        std::string mac;
        const LedgerStatus status = ledger->Reserve(Facts("bench-" + std::to_string(t)), attempt, mac, cause);
        if (status != LedgerStatus::Ok) {
          failures[t] = LedgerStatusName(status) + std::string(": ") + cause;
          return;
        }
        got[t].push_back(mac);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<std::string> all;
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(failures[t], "") << "thread " << t;
    all.insert(got[t].begin(), got[t].end());
  }
  // Every address of the block, each once.
  ASSERT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
  // Thirty different addresses with these two as the lowest and highest leave no gap in between.
  // The set sorts text, which matches numeric order because the addresses are hex strings of equal
  // length.
  EXPECT_EQ(*all.begin(), MacText(kFirst));
  EXPECT_EQ(*all.rbegin(), MacText(kFirst + kThreads * kEach - 1));
}

// The empty first argument drops the instantiation prefix, and the lambda names the variants after
// the back end instead of by index.
INSTANTIATE_TEST_SUITE_P(, LedgerBackEnds, ::testing::Values(BackEnd::Sqlite, BackEnd::Postgres),
                         [](const auto& info) { return info.param == BackEnd::Sqlite ? "Sqlite" : "Postgres"; });

// Tools in several processes on one station share one SQLite file.
TEST(SqliteLedger, ChildProcessesReservingAtOnceGetDistinctAddresses) {
  constexpr int kChildren = 4, kEach = 6;
  testing::TempDir dir;
  const std::string url = "sqlite:" + dir.File("ledger.db").string();
  {
    // The scope closes the parent's connection before the forks. An open SQLite connection must
    // not be carried into a child process, so each child opens its own.
    std::unique_ptr<AddressLedger> ledger;
    std::string cause;
    ASSERT_EQ(OpenLedger(url, ledger, cause), LedgerStatus::Ok) << cause;
    ASSERT_EQ(ledger->Init(kFirst, kFirst + kChildren * kEach - 1, cause), LedgerStatus::Ok) << cause;
  }
  std::vector<pid_t> children;
  for (int c = 0; c < kChildren; ++c) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child writes its addresses to a file of its own; no test macros here.
      std::ofstream out(dir.File("child" + std::to_string(c)));
      std::unique_ptr<AddressLedger> ledger;
      std::string cause;
      // Children leave through _exit, which skips destructors and exit handlers. A normal exit
      // path could remove the shared temporary directory or run the parent's test teardown inside
      // the child. The codes 1 and 2 tell a failed open from a failed reservation.
      if (OpenLedger(url, ledger, cause) != LedgerStatus::Ok) _exit(1);
      for (int i = 0; i < kEach; ++i) {
        int64_t attempt = 0;
        std::string mac;
        if (ledger->Reserve(Facts("proc-" + std::to_string(c)), attempt, mac, cause) != LedgerStatus::Ok) _exit(2);
        out << mac << '\n';
      }
      // _exit does not flush C++ streams, so without this close the addresses could be lost.
      out.close();
      _exit(0);
    }
    children.push_back(pid);
  }
  // Waiting for the children first ensures that their files are complete before they are read.
  for (const pid_t pid : children) EXPECT_EQ(testing::WaitExit(pid), 0);
  std::set<std::string> all;
  for (int c = 0; c < kChildren; ++c) {
    std::ifstream in(dir.File("child" + std::to_string(c)));
    // insert reports false in second when the address is already present, so a duplicate is named
    // along with the failure. The final count of 4 * 6 = 24 catches missing addresses as well.
    for (std::string mac; std::getline(in, mac);) EXPECT_TRUE(all.insert(mac).second) << mac << " twice";
  }
  EXPECT_EQ(all.size(), static_cast<size_t>(kChildren * kEach));
}

}  // namespace
}  // namespace kd5510
