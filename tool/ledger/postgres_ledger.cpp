#include "tool/ledger/postgres_ledger.h"

#include <libpq-fe.h>

#include <thread>
#include <utility>
#include <vector>

#include "tool/ledger/ledger_rules.h"
#include "tool/ledger/ledger_text.h"
#include "tool/ledger/ledger_url.h"

namespace kd5510 {
namespace {

constexpr int kSchemaVersion = 1;
constexpr const char* kConnectTimeoutSeconds = "10";

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS ledger_meta (
  id integer PRIMARY KEY CHECK (id = 1),
  schema_version integer NOT NULL);
CREATE TABLE IF NOT EXISTS blocks (
  id bigserial PRIMARY KEY,
  first_mac bigint NOT NULL,
  last_mac bigint NOT NULL,
  created timestamptz NOT NULL DEFAULT now(),
  CHECK (first_mac <= last_mac));
CREATE TABLE IF NOT EXISTS attempts (
  id bigserial PRIMARY KEY,
  mac bigint NOT NULL,
  outcome text NOT NULL CHECK (outcome IN ('reserved', 'burned', 'failed-before-write', 'failed-after-write')),
  imported boolean NOT NULL DEFAULT false,
  station text NOT NULL,
  control_device text NOT NULL DEFAULT '',
  vid text NOT NULL DEFAULT '',
  pid text NOT NULL DEFAULT '',
  manufacturer text NOT NULL DEFAULT '',
  product text NOT NULL DEFAULT '',
  led text NOT NULL DEFAULT '',
  spi_enable text NOT NULL DEFAULT '',
  mac_before text NOT NULL DEFAULT '',
  started timestamptz,
  ended timestamptz);
CREATE UNIQUE INDEX IF NOT EXISTS attempts_one_use ON attempts (mac) WHERE outcome <> 'failed-before-write';
CREATE INDEX IF NOT EXISTS attempts_by_mac ON attempts (mac);
CREATE TABLE IF NOT EXISTS spi_runs (
  id bigserial PRIMARY KEY,
  station text NOT NULL,
  control_device text NOT NULL,
  mac_before text NOT NULL,
  image_size bigint NOT NULL,
  image_sha256 text NOT NULL,
  passed boolean NOT NULL,
  recorded timestamptz NOT NULL DEFAULT now());
INSERT INTO ledger_meta (id, schema_version) VALUES (1, 1) ON CONFLICT DO NOTHING;
)sql";

// Every writer that hands out or records addresses takes this row first.
constexpr const char* kLockLedger = "SELECT 1 FROM ledger_meta WHERE id = 1 FOR UPDATE";

constexpr const char* kLowestFree = R"sql(
SELECT MIN(c) FROM (
  SELECT first_mac AS c FROM blocks
  UNION ALL
  SELECT mac + 1 FROM attempts WHERE outcome <> 'failed-before-write') AS candidates
WHERE EXISTS (SELECT 1 FROM blocks b WHERE c BETWEEN b.first_mac AND b.last_mac)
  AND NOT EXISTS (SELECT 1 FROM attempts u WHERE u.mac = c AND u.outcome <> 'failed-before-write')
)sql";

#define KD_ISO(column) "to_char(" column " AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')"

// One result, cleared when it goes.
class Result {
 public:
  explicit Result(PGresult* result = nullptr) : result_(result) {}
  ~Result() { PQclear(result_); }
  Result(Result&& other) noexcept : result_(std::exchange(other.result_, nullptr)) {}
  Result& operator=(Result&& other) noexcept {
    std::swap(result_, other.result_);
    return *this;
  }
  bool Ok() const {
    const ExecStatusType status = PQresultStatus(result_);
    return result_ != nullptr && (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK);
  }
  int Rows() const { return PQntuples(result_); }
  bool IsNull(int row, int column) const { return PQgetisnull(result_, row, column) != 0; }
  std::string Text(int row, int column) const { return PQgetvalue(result_, row, column); }
  int64_t Int(int row, int column) const { return std::strtoll(PQgetvalue(result_, row, column), nullptr, 10); }
  std::string Affected() const { return PQcmdTuples(result_); }
  std::string SqlState() const {
    const char* state = PQresultErrorField(result_, PG_DIAG_SQLSTATE);
    return state == nullptr ? std::string() : state;
  }
  std::string Message() const {
    const char* message = PQresultErrorField(result_, PG_DIAG_MESSAGE_PRIMARY);
    return message == nullptr ? std::string() : message;
  }

 private:
  PGresult* result_;
};

class PostgresLedger final : public AddressLedger {
 public:
  PostgresLedger(std::string conninfo, const LedgerOptions& options)
      : conninfo_(std::move(conninfo)), options_(options) {}
  ~PostgresLedger() override { PQfinish(conn_); }

  LedgerStatus Open(std::string& cause) { return Connect(cause); }

  LedgerStatus Reserve(const BurnFacts& facts, int64_t& attempt, std::string& mac12, std::string& cause) override {
    return InTransaction(cause, [&]() {
      if (const LedgerStatus status = LockLedger(cause); status != LedgerStatus::Ok) return status;
      Result blocks = Exec("SELECT COUNT(*) FROM blocks", {});
      if (!blocks.Ok()) return Fail(blocks, "cannot read the blocks", cause);
      if (blocks.Int(0, 0) == 0) return NoBlock(cause);
      Result free = Exec(kLowestFree, {});
      if (!free.Ok()) return Fail(free, "cannot look for a free address", cause);
      if (free.IsNull(0, 0)) {
        cause = "every address of the ledger's blocks is used";
        return LedgerStatus::UsedUp;
      }
      const std::string mac = free.Text(0, 0);
      Result insert = Exec(
          "INSERT INTO attempts (mac, outcome, station, control_device, vid, pid, manufacturer, product, led, "
          "spi_enable, mac_before, started) VALUES ($1, 'reserved', $2, $3, $4, $5, $6, $7, $8, $9, $10, now()) "
          "RETURNING id",
          {mac, facts.station, facts.controlDevice, facts.vid, facts.pid, facts.manufacturer, facts.product,
           facts.led, facts.spiEnable, facts.macBefore});
      if (!insert.Ok()) return Fail(insert, "cannot record the reservation", cause);
      attempt = insert.Int(0, 0);
      mac12 = MacText(static_cast<uint64_t>(std::stoll(mac)));
      return LedgerStatus::Ok;
    });
  }

  LedgerStatus Record(int64_t attempt, AttemptOutcome outcome, std::string& cause) override {
    if (outcome == AttemptOutcome::Reserved) {
      cause = "an attempt's outcome cannot be \"reserved\"";
      return LedgerStatus::Refused;
    }
    // The board has its verdict whatever happens here: a lost connection is
    // tried again, and a row left reserved is only never handed out again.
    LedgerStatus status = LedgerStatus::Unreachable;
    for (int tries = 0; tries < options_.recordTries; ++tries) {
      if (tries > 0) std::this_thread::sleep_for(options_.retryGap);
      status = RecordOnce(attempt, AttemptOutcomeName(outcome), cause);
      if (status != LedgerStatus::Unreachable && status != LedgerStatus::Busy) return status;
    }
    cause += " (tried " + std::to_string(options_.recordTries) + " times; attempt " + std::to_string(attempt) +
             " stays reserved, unresolved in the report)";
    return status;
  }

  LedgerStatus RecordSpi(const SpiFacts& facts, bool passed, std::string& cause) override {
    return InTransaction(cause, [&]() {
      Result insert = Exec(
          "INSERT INTO spi_runs (station, control_device, mac_before, image_size, image_sha256, passed) "
          "VALUES ($1, $2, $3, $4, $5, $6)",
          {facts.station, facts.controlDevice, facts.macBefore, std::to_string(facts.imageSize), facts.imageSha256,
           passed ? "true" : "false"});
      if (!insert.Ok()) return Fail(insert, "cannot record the SPI run", cause);
      return LedgerStatus::Ok;
    });
  }

  LedgerStatus Init(uint64_t first, uint64_t last, std::string& cause) override {
    return InTransaction(cause, [&]() {
      Result schema(PQexec(conn_, kSchema));
      if (!schema.Ok()) return Fail(schema, "cannot make the ledger's tables", cause);
      if (const LedgerStatus status = LockLedger(cause); status != LedgerStatus::Ok) return status;
      std::vector<LedgerBlock> blocks;
      if (const LedgerStatus status = ReadBlocks(blocks, cause); status != LedgerStatus::Ok) return status;
      for (const LedgerBlock& block : blocks) {
        if (BlocksOverlap(block, {first, last})) {
          cause = "the block " + MacText(first) + "-" + MacText(last) + " overlaps the ledger's block " +
                  MacText(block.first) + "-" + MacText(block.last);
          return LedgerStatus::Conflict;
        }
      }
      Result insert = Exec("INSERT INTO blocks (first_mac, last_mac) VALUES ($1, $2)",
                           {std::to_string(first), std::to_string(last)});
      if (!insert.Ok()) return Fail(insert, "cannot add the block", cause);
      return LedgerStatus::Ok;
    }, /*needSchema=*/false);
  }

  LedgerStatus Report(const ReportFilter& filter, LedgerReport& out, std::string& cause) override {
    // One snapshot, so the summary and the rows agree.
    return InTransaction(cause, [&]() {
      std::vector<LedgerBlock> blocks;
      if (const LedgerStatus status = ReadBlocks(blocks, cause); status != LedgerStatus::Ok) return status;
      Result rows = Exec("SELECT id, mac, outcome, imported, station, control_device, vid, pid, manufacturer, "
                         "product, led, spi_enable, mac_before, " KD_ISO("started") ", " KD_ISO("ended")
                         " FROM attempts ORDER BY id", {});
      if (!rows.Ok()) return Fail(rows, "cannot read the attempts", cause);
      std::vector<AttemptRow> attempts;
      for (int i = 0; i < rows.Rows(); ++i) {
        AttemptRow row;
        row.attempt = rows.Int(i, 0);
        row.mac = MacText(static_cast<uint64_t>(rows.Int(i, 1)));
        AttemptOutcomeFromName(rows.Text(i, 2), row.outcome);
        row.imported = rows.Text(i, 3) == "t";
        row.facts = {rows.Text(i, 4), rows.Text(i, 5), rows.Text(i, 6), rows.Text(i, 7), rows.Text(i, 8),
                     rows.Text(i, 9), rows.Text(i, 10), rows.Text(i, 11), rows.Text(i, 12)};
        row.started = rows.Text(i, 13);
        row.ended = rows.Text(i, 14);
        attempts.push_back(std::move(row));
      }
      Result spi = Exec("SELECT id, station, control_device, mac_before, image_size, image_sha256, passed, "
                        KD_ISO("recorded") " FROM spi_runs ORDER BY id", {});
      if (!spi.Ok()) return Fail(spi, "cannot read the SPI runs", cause);
      std::vector<SpiRow> spiRuns;
      for (int i = 0; i < spi.Rows(); ++i) {
        SpiRow row;
        row.run = spi.Int(i, 0);
        row.facts = {spi.Text(i, 1), spi.Text(i, 2), spi.Text(i, 3), static_cast<uint64_t>(spi.Int(i, 4)),
                     spi.Text(i, 5)};
        row.passed = spi.Text(i, 6) == "t";
        row.recorded = spi.Text(i, 7);
        spiRuns.push_back(std::move(row));
      }
      out = BuildLedgerReport(blocks, attempts, spiRuns, filter);
      return LedgerStatus::Ok;
    }, true, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
  }

  LedgerStatus Import(const std::vector<LoggedBurn>& burns, const std::string& station, ImportResult& out,
                      std::string& cause) override {
    return InTransaction(cause, [&]() {
      if (const LedgerStatus status = LockLedger(cause); status != LedgerStatus::Ok) return status;
      std::vector<LedgerBlock> blocks;
      if (const LedgerStatus status = ReadBlocks(blocks, cause); status != LedgerStatus::Ok) return status;
      if (blocks.empty()) return NoBlock(cause);
      bool readFailed = false;
      const auto usesOf = [&](uint64_t mac) {
        std::vector<AddressUse> uses;
        Result rows = Exec("SELECT id, outcome, imported, station, " KD_ISO("started")
                           " FROM attempts WHERE mac = $1 AND outcome <> 'failed-before-write'",
                           {std::to_string(mac)});
        readFailed = readFailed || !rows.Ok();
        for (int i = 0; rows.Ok() && i < rows.Rows(); ++i) {
          AddressUse use;
          use.attempt = rows.Int(i, 0);
          AttemptOutcomeFromName(rows.Text(i, 1), use.outcome);
          use.imported = rows.Text(i, 2) == "t";
          use.station = rows.Text(i, 3);
          use.started = rows.Text(i, 4);
          uses.push_back(std::move(use));
        }
        return uses;
      };
      ImportPlan plan = PlanImport(burns, station, blocks, usesOf);
      if (readFailed) {
        cause = "cannot read the attempts: " + LastError();
        return Connected() ? LedgerStatus::Refused : LedgerStatus::Unreachable;
      }
      for (const auto& [mac, burn] : plan.rows) {
        Result insert = Exec("INSERT INTO attempts (mac, outcome, imported, station, started, ended) "
                             "VALUES ($1, 'burned', true, $2, NULLIF($3, '')::timestamptz, NULLIF($3, '')::timestamptz)",
                             {std::to_string(mac), station, burn.when});
        if (!insert.Ok()) return Fail(insert, "cannot record " + MacText(mac), cause);
      }
      out = std::move(plan.result);
      return LedgerStatus::Ok;
    });
  }

 private:
  LedgerStatus Connect(std::string& cause) {
    PQfinish(conn_);
    schema_ = false;
    // Defaults first: what the connection string says wins over them.
    const char* keywords[] = {"connect_timeout", "application_name", "dbname", nullptr};
    const char* values[] = {kConnectTimeoutSeconds, "kd5510efuse", conninfo_.c_str(), nullptr};
    conn_ = PQconnectdbParams(keywords, values, 1);
    if (conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK) {
      cause = "cannot connect to " + PrintableLedgerUrl(conninfo_) + ": " + LastError();
      return LedgerStatus::Unreachable;
    }
    // The server's notices ("already exists, skipping") are not the tool's output.
    PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
    const std::string lockTimeout = "SET lock_timeout = " + std::to_string(options_.busyTimeout.count());
    Result set(PQexec(conn_, lockTimeout.c_str()));
    if (!set.Ok()) return Fail(set, "cannot set the lock timeout", cause);
    return CheckSchema(cause);
  }

  LedgerStatus CheckSchema(std::string& cause) {
    Result exists(PQexec(conn_, "SELECT to_regclass('ledger_meta') IS NOT NULL"));
    if (!exists.Ok()) return Fail(exists, "cannot look for the ledger's tables", cause);
    if (exists.Text(0, 0) != "t") return LedgerStatus::Ok;  // never initialised
    Result version(PQexec(conn_, "SELECT schema_version FROM ledger_meta WHERE id = 1"));
    if (!version.Ok()) return Fail(version, "cannot read the ledger's schema", cause);
    if (version.Rows() != 1 || version.Int(0, 0) != kSchemaVersion) {
      cause = PrintableLedgerUrl(conninfo_) + " holds a ledger of another schema version";
      return LedgerStatus::Refused;
    }
    schema_ = true;
    return LedgerStatus::Ok;
  }

  bool Connected() const { return conn_ != nullptr && PQstatus(conn_) == CONNECTION_OK; }

  // A message of the library or the server, without any password of ours.
  std::string LastError() const {
    std::string message = conn_ == nullptr ? "out of memory" : PQerrorMessage(conn_);
    // One line: libpq's hints come on lines of their own.
    std::string line;
    for (char c : message) {
      const bool blank = c == '\n' || c == '\t' || c == ' ';
      if (blank && (line.empty() || line.back() == ' ')) continue;
      line += blank ? ' ' : c;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return WithoutPasswords(line, conninfo_);
  }

  Result Exec(const char* sql, const std::vector<std::string>& params) {
    std::vector<const char*> values;
    for (const std::string& param : params) values.push_back(param.c_str());
    return Result(PQexecParams(conn_, sql, static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                               nullptr, 0));
  }

  LedgerStatus Fail(const Result& result, const std::string& what, std::string& cause) {
    const std::string state = result.SqlState();
    if (!Connected()) {
      cause = what + ": the connection to " + PrintableLedgerUrl(conninfo_) + " was lost: " + LastError();
      return LedgerStatus::Unreachable;
    }
    cause = what + ": " + LastError();
    // Serialization failure, deadlock, lock not available, statement or lock timeout.
    if (state == "40001" || state == "40P01" || state == "55P03" || state == "57014") return LedgerStatus::Busy;
    if (state == "23505") return LedgerStatus::Conflict;
    if (state == "42P01") return NoBlock(cause);
    return LedgerStatus::Refused;
  }

  LedgerStatus NoBlock(std::string& cause) {
    cause = "the ledger " + PrintableLedgerUrl(conninfo_) + " holds no block (ledger init makes one)";
    return LedgerStatus::NoBlock;
  }

  LedgerStatus LockLedger(std::string& cause) {
    Result lock = Exec(kLockLedger, {});
    if (!lock.Ok()) return Fail(lock, "cannot lock the ledger", cause);
    return LedgerStatus::Ok;
  }

  // Starts a transaction on a live connection. A connection found dead
  // (the server restarted since the last call) is made again once: nothing
  // of this call has reached the server yet.
  LedgerStatus Begin(const char* begin, bool needSchema, std::string& cause) {
    for (int tries = 0; tries < 2; ++tries) {
      if (!Connected()) {
        if (const LedgerStatus status = Connect(cause); status != LedgerStatus::Ok) return status;
      } else if (needSchema && !schema_) {
        if (const LedgerStatus status = CheckSchema(cause); status != LedgerStatus::Ok) return status;
      }
      if (needSchema && !schema_) return NoBlock(cause);
      Result result(PQexec(conn_, begin));
      if (result.Ok()) return LedgerStatus::Ok;
      if (Connected()) return Fail(result, "cannot start a transaction", cause);
    }
    cause = "cannot reach " + PrintableLedgerUrl(conninfo_) + ": " + LastError();
    return LedgerStatus::Unreachable;
  }

  template <typename Work>
  LedgerStatus InTransaction(std::string& cause, Work work, bool needSchema = true, const char* begin = "BEGIN") {
    if (const LedgerStatus status = Begin(begin, needSchema, cause); status != LedgerStatus::Ok) return status;
    const LedgerStatus status = work();
    if (status != LedgerStatus::Ok) {
      if (Connected()) Result(PQexec(conn_, "ROLLBACK"));
      return status;
    }
    Result commit(PQexec(conn_, "COMMIT"));
    if (!commit.Ok()) return Fail(commit, "cannot commit", cause);
    if (!needSchema) schema_ = true;  // Init made the tables
    return LedgerStatus::Ok;
  }

  LedgerStatus RecordOnce(int64_t attempt, const std::string& outcome, std::string& cause) {
    if (!Connected()) {
      if (const LedgerStatus status = Connect(cause); status != LedgerStatus::Ok) return status;
    }
    Result update = Exec("UPDATE attempts SET outcome = $1, ended = now() WHERE id = $2 AND outcome = 'reserved'",
                         {outcome, std::to_string(attempt)});
    if (!update.Ok()) return Fail(update, "cannot record attempt " + std::to_string(attempt), cause);
    if (update.Affected() == "1") return LedgerStatus::Ok;
    // Nothing changed: a retry whose first try was committed, or a wrong id.
    Result now = Exec("SELECT outcome FROM attempts WHERE id = $1", {std::to_string(attempt)});
    if (!now.Ok()) return Fail(now, "cannot read attempt " + std::to_string(attempt), cause);
    if (now.Rows() == 0) {
      cause = "the ledger holds no attempt " + std::to_string(attempt);
      return LedgerStatus::Refused;
    }
    if (now.Text(0, 0) == outcome) return LedgerStatus::Ok;
    cause = "attempt " + std::to_string(attempt) + " is recorded as " + now.Text(0, 0) + " already";
    return LedgerStatus::Refused;
  }

  LedgerStatus ReadBlocks(std::vector<LedgerBlock>& blocks, std::string& cause) {
    Result rows = Exec("SELECT first_mac, last_mac FROM blocks ORDER BY first_mac", {});
    if (!rows.Ok()) return Fail(rows, "cannot read the blocks", cause);
    for (int i = 0; i < rows.Rows(); ++i) {
      blocks.push_back({static_cast<uint64_t>(rows.Int(i, 0)), static_cast<uint64_t>(rows.Int(i, 1))});
    }
    return LedgerStatus::Ok;
  }

  std::string conninfo_;
  LedgerOptions options_;
  PGconn* conn_ = nullptr;
  bool schema_ = false;
};

}  // namespace

LedgerStatus OpenPostgresLedger(const std::string& conninfo, const LedgerOptions& options,
                                std::unique_ptr<AddressLedger>& ledger, std::string& cause) {
  auto opened = std::make_unique<PostgresLedger>(conninfo, options);
  const LedgerStatus status = opened->Open(cause);
  if (status == LedgerStatus::Ok) ledger = std::move(opened);
  return status;
}

}  // namespace kd5510
