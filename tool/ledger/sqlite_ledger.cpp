/*
 * Keeps an address ledger in one SQLite file: it hands out the lowest unused address of the stored
 * blocks, records how each attempt ended, and reports or imports attempts. OpenSqliteLedger gives
 * the caller a ledger even when the file does not exist yet; Init then creates it and adds a
 * block. Reserve, Record, RecordSpi, Report and Import first pass through NeedSchema, which
 * connects late if it has to. Work that must read and write as one unit runs as a lambda inside
 * InTransaction, and SQLite's codes become LedgerStatus values through StatusOf. Reserve returns a
 * row id, which Record later takes to move that row out of "reserved".
 */
#include "tool/ledger/sqlite_ledger.h"

#include <sqlite3.h>

#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "tool/ledger/ledger_rules.h"
#include "tool/ledger/ledger_text.h"

namespace kd5510 {
namespace {

// CheckSchema compares this with the stored version and refuses any other. The INSERT at the end
// of kSchema writes the same number as a literal, so the two must change together.
constexpr int kSchemaVersion = 1;

// Init runs this each time, so every statement must be harmless on an existing ledger: IF NOT
// EXISTS and OR IGNORE leave old tables and the version row as they are. The partial unique index
// allows one row per address among those not "failed-before-write". An address may thus carry
// several failed rows plus one reserved or finished one, and a second such row is a constraint
// error.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS ledger_meta (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  schema_version INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS blocks (
  id INTEGER PRIMARY KEY,
  first_mac INTEGER NOT NULL,
  last_mac INTEGER NOT NULL,
  created TEXT NOT NULL,
  CHECK (first_mac <= last_mac));
CREATE TABLE IF NOT EXISTS attempts (
  id INTEGER PRIMARY KEY,
  mac INTEGER NOT NULL,
  outcome TEXT NOT NULL,
  imported INTEGER NOT NULL DEFAULT 0,
  station TEXT NOT NULL,
  control_device TEXT NOT NULL DEFAULT '',
  vid TEXT NOT NULL DEFAULT '',
  pid TEXT NOT NULL DEFAULT '',
  manufacturer TEXT NOT NULL DEFAULT '',
  product TEXT NOT NULL DEFAULT '',
  led TEXT NOT NULL DEFAULT '',
  spi_enable TEXT NOT NULL DEFAULT '',
  mac_before TEXT NOT NULL DEFAULT '',
  started TEXT NOT NULL,
  ended TEXT NOT NULL DEFAULT '');
CREATE UNIQUE INDEX IF NOT EXISTS attempts_one_use ON attempts (mac) WHERE outcome <> 'failed-before-write';
CREATE INDEX IF NOT EXISTS attempts_by_mac ON attempts (mac);
CREATE TABLE IF NOT EXISTS spi_runs (
  id INTEGER PRIMARY KEY,
  station TEXT NOT NULL,
  control_device TEXT NOT NULL,
  mac_before TEXT NOT NULL,
  image_size INTEGER NOT NULL,
  image_sha256 TEXT NOT NULL,
  passed INTEGER NOT NULL,
  recorded TEXT NOT NULL);
INSERT OR IGNORE INTO ledger_meta (id, schema_version) VALUES (1, 1);
)sql";

// The lowest free address: a block's first, or one past a used address,
// that lies in a block and is not used itself.
constexpr const char* kLowestFree = R"sql(
SELECT MIN(c) FROM (
  SELECT first_mac AS c FROM blocks
  UNION ALL
  SELECT mac + 1 FROM attempts WHERE outcome <> 'failed-before-write')
WHERE EXISTS (SELECT 1 FROM blocks b WHERE c BETWEEN b.first_mac AND b.last_mac)
  AND NOT EXISTS (SELECT 1 FROM attempts u WHERE u.mac = c AND u.outcome <> 'failed-before-write')
)sql";

// AttemptOf reads these columns by position, so their order is fixed by its indexes; a column put
// in the middle shifts all those after it.
constexpr const char* kAttemptColumns =
    "id, mac, outcome, imported, station, control_device, vid, pid, manufacturer, product, led, "
    "spi_enable, mac_before, started, ended";

// The low byte of an extended SQLite code is its primary code: 2067, a unique index violation,
// masks to 19, SQLITE_CONSTRAINT, and so gives Conflict. Codes not listed, plain SQL errors among
// them, become Refused.
LedgerStatus StatusOf(int code) {
  switch (code & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return LedgerStatus::Busy;
    case SQLITE_CANTOPEN:
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT: return LedgerStatus::Unreachable;
    case SQLITE_CONSTRAINT: return LedgerStatus::Conflict;
    default: return LedgerStatus::Refused;
  }
}

// One prepared statement, finalized when it goes.
class Statement {
 public:
  // A failed prepare stays in code_, which turns the later Bind and Step calls into no-ops.
  // Callers can therefore chain them and check Ok() once at the end.
  Statement(sqlite3* db, const char* sql) : db_(db) { code_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool Ok() const { return code_ == SQLITE_OK || code_ == SQLITE_ROW || code_ == SQLITE_DONE; }
  int Code() const { return code_; }
  // Each Bind fills the next placeholder, counted from 1, so calls must follow the order of the
  // question marks in the SQL.
  Statement& Bind(int64_t value) {
    if (Ok()) code_ = sqlite3_bind_int64(stmt_, ++bound_, value);
    return *this;
  }
  Statement& Bind(const std::string& value) {
    // SQLITE_TRANSIENT makes SQLite copy the text at once. Callers bind temporaries such as
    // UtcNowText(), which are gone before a later Step.
    if (Ok()) code_ = sqlite3_bind_text(stmt_, ++bound_, value.c_str(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // True while a row is there; check Ok() after the last.
  bool Step() {
    if (!Ok()) return false;
    code_ = sqlite3_step(stmt_);
    return code_ == SQLITE_ROW;
  }
  // Needed where NULL has a meaning, since Int() gives 0 for a NULL column.
  bool IsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
  int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }
  // The text is fetched before its byte count, because fetching may convert the value and change
  // its length. NULL becomes an empty string.
  std::string Text(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return text == nullptr ? std::string() : std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  int code_ = SQLITE_OK;
  int bound_ = 0;
};

// Holds one connection and is in one of three states: no connection (db_ null), connected to a
// file without the ledger's tables, or connected with the schema known good (schema_ true).
class SqliteLedger final : public AddressLedger {
 public:
  SqliteLedger(std::string path, const LedgerOptions& options) : path_(std::move(path)), options_(options) {}
  // Closing a null handle does nothing, so a ledger that never connected is destroyed the same
  // way.
  ~SqliteLedger() override { sqlite3_close_v2(db_); }

  // Opens an existing file (a missing one is a ledger never initialised).
  LedgerStatus Open(std::string& cause) {
    std::error_code error;
    if (!std::filesystem::exists(path_, error)) return LedgerStatus::Ok;
    // The create flag is left out, so opening never makes an empty file; that is left to Init.
    if (const LedgerStatus status = Connect(SQLITE_OPEN_READWRITE, cause); status != LedgerStatus::Ok) return status;
    return CheckSchema(cause);
  }

  LedgerStatus Reserve(const BurnFacts& facts, int64_t& attempt, std::string& mac12, std::string& cause) override {
    if (const LedgerStatus status = NeedSchema(cause); status != LedgerStatus::Ok) return status;
    // The default BEGIN IMMEDIATE takes the write lock before the search. With a plain BEGIN two
    // stations could both read the same lowest address before either wrote it.
    return InTransaction(cause, [&]() {
      std::optional<uint64_t> lowest;
      {
        // Having no block at all is told apart from having no address left: the first gives
        // NoBlock, the second UsedUp further down.
        Statement blocks(db_, "SELECT COUNT(*) FROM blocks");
        const bool any = blocks.Step() && blocks.Int(0) > 0;
        if (!blocks.Ok()) return Fail(blocks.Code(), "cannot read the blocks", cause);
        if (!any) return NoBlock(cause);
        // With a block 10-14 and 10, 11 and 13 in use, the candidates are 10, 11, 12 and 14; 10
        // and 11 drop out as used, and MIN gives 12. If all five are used, the extra candidate 15
        // lies outside the block and nothing is left. MIN then still returns one row, holding
        // NULL, hence the IsNull test.
        Statement free(db_, kLowestFree);
        if (free.Step() && !free.IsNull(0)) lowest = static_cast<uint64_t>(free.Int(0));
        if (!free.Ok()) return Fail(free.Code(), "cannot look for a free address", cause);
      }
      if (!lowest) {
        cause = "every address of the ledger's blocks is used";
        return LedgerStatus::UsedUp;
      }
      Statement insert(db_,
                       "INSERT INTO attempts (mac, outcome, station, control_device, vid, pid, manufacturer, "
                       "product, led, spi_enable, mac_before, started) VALUES (?,?,?,?,?,?,?,?,?,?,?,?)");
      // The partial index and kLowestFree count this row as a use from now on, so the address
      // stays taken even if the station never reports back. Record and the index compare outcomes
      // with literals in SQL, which must match the names AttemptOutcomeName gives.
      insert.Bind(static_cast<int64_t>(*lowest)).Bind(std::string(AttemptOutcomeName(AttemptOutcome::Reserved)));
      // The order here must match the column list above: two values before this loop, nine in it
      // and the start time after it make the twelve placeholders. The columns imported and ended
      // keep their defaults.
      for (const std::string* field : {&facts.station, &facts.controlDevice, &facts.vid, &facts.pid,
                                       &facts.manufacturer, &facts.product, &facts.led, &facts.spiEnable,
                                       &facts.macBefore}) {
        insert.Bind(*field);
      }
      insert.Bind(UtcNowText()).Step();
      if (!insert.Ok()) return Fail(insert.Code(), "cannot record the reservation", cause);
      // The id column is an INTEGER PRIMARY KEY and so is the rowid itself. Both outputs are set
      // before COMMIT, so they count only when Reserve returns Ok.
      attempt = sqlite3_last_insert_rowid(db_);
      mac12 = MacText(*lowest);
      return LedgerStatus::Ok;
    });
  }

  // Moves an attempt from "reserved" to its final outcome, once. Recording "failed-before-write"
  // makes the address free again, and Reserve may then hand it out anew.
  LedgerStatus Record(int64_t attempt, AttemptOutcome outcome, std::string& cause) override {
    if (outcome == AttemptOutcome::Reserved) {
      cause = "an attempt's outcome cannot be \"reserved\"";
      return LedgerStatus::Refused;
    }
    if (const LedgerStatus status = NeedSchema(cause); status != LedgerStatus::Ok) return status;
    const std::string name = AttemptOutcomeName(outcome);
    // The test for 'reserved' inside the UPDATE makes check and change one atomic statement, so no
    // explicit transaction is needed and a final outcome is never overwritten.
    Statement update(db_, "UPDATE attempts SET outcome = ?, ended = ? WHERE id = ? AND outcome = 'reserved'");
    update.Bind(name).Bind(UtcNowText()).Bind(attempt).Step();
    if (!update.Ok()) return Fail(update.Code(), "cannot record attempt " + std::to_string(attempt), cause);
    // The id is unique, so the count is 1 or 0; 0 means the attempt is missing or already has an
    // outcome, which the query below tells apart.
    if (sqlite3_changes(db_) == 1) return LedgerStatus::Ok;
    Statement now(db_, "SELECT outcome FROM attempts WHERE id = ?");
    now.Bind(attempt);
    if (!now.Step()) {
      cause = "the ledger holds no attempt " + std::to_string(attempt);
      return LedgerStatus::Refused;
    }
    // Repeating the same outcome succeeds, so a caller unsure whether its first call got through
    // can call again. A different outcome is refused.
    if (now.Text(0) == name) return LedgerStatus::Ok;
    cause = "attempt " + std::to_string(attempt) + " is recorded as " + now.Text(0) + " already";
    return LedgerStatus::Refused;
  }

  LedgerStatus RecordSpi(const SpiFacts& facts, bool passed, std::string& cause) override {
    if (const LedgerStatus status = NeedSchema(cause); status != LedgerStatus::Ok) return status;
    Statement insert(db_,
                     "INSERT INTO spi_runs (station, control_device, mac_before, image_size, image_sha256, passed, "
                     "recorded) VALUES (?,?,?,?,?,?,?)");
    insert.Bind(facts.station).Bind(facts.controlDevice).Bind(facts.macBefore)
        .Bind(static_cast<int64_t>(facts.imageSize)).Bind(facts.imageSha256).Bind(int64_t{passed ? 1 : 0})
        .Bind(UtcNowText()).Step();
    if (!insert.Ok()) return Fail(insert.Code(), "cannot record the SPI run", cause);
    return LedgerStatus::Ok;
  }

  LedgerStatus Init(uint64_t first, uint64_t last, std::string& cause) override {
    // The one place that may create the file. An open connection is reused.
    if (db_ == nullptr) {
      const LedgerStatus status = Connect(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, cause);
      if (status != LedgerStatus::Ok) return status;
    }
    // WAL stays with the file: readers never wait for the station writing.
    if (const LedgerStatus status = Execute("PRAGMA journal_mode = WAL", cause); status != LedgerStatus::Ok) return status;
    // The switch to WAL stands before this because SQLite cannot enter WAL mode inside a
    // transaction. From here the write lock is held, so two stations cannot both pass the overlap
    // check and add clashing blocks.
    return InTransaction(cause, [&]() {
      if (const LedgerStatus status = Execute(kSchema, cause); status != LedgerStatus::Ok) return status;
      schema_ = true;
      const LedgerBlock wanted{first, last};
      std::vector<LedgerBlock> blocks;
      if (const LedgerStatus status = ReadBlocks(blocks, cause); status != LedgerStatus::Ok) return status;
      for (const LedgerBlock& block : blocks) {
        if (BlocksOverlap(block, wanted)) {
          cause = "the block " + MacText(first) + "-" + MacText(last) + " overlaps the ledger's block " +
                  MacText(block.first) + "-" + MacText(block.last);
          return LedgerStatus::Conflict;
        }
      }
      // A block whose first address lies above its last breaks the table's CHECK, which StatusOf
      // reports as Conflict.
      Statement insert(db_, "INSERT INTO blocks (first_mac, last_mac, created) VALUES (?,?,?)");
      insert.Bind(static_cast<int64_t>(first)).Bind(static_cast<int64_t>(last)).Bind(UtcNowText()).Step();
      if (!insert.Ok()) return Fail(insert.Code(), "cannot add the block", cause);
      return LedgerStatus::Ok;
    });
  }

  LedgerStatus Report(const ReportFilter& filter, LedgerReport& out, std::string& cause) override {
    if (const LedgerStatus status = NeedSchema(cause); status != LedgerStatus::Ok) return status;
    // One read transaction, so the summary and the rows agree.
    return InTransaction(cause, [&]() {
      // The plain BEGIN passed at the end of this call takes no write lock, so a report does not
      // compete with a station that is reserving.
      std::vector<LedgerBlock> blocks;
      if (const LedgerStatus status = ReadBlocks(blocks, cause); status != LedgerStatus::Ok) return status;
      std::vector<AttemptRow> attempts;
      Statement rows(db_, (std::string("SELECT ") + kAttemptColumns + " FROM attempts ORDER BY id").c_str());
      while (rows.Step()) attempts.push_back(AttemptOf(rows));
      if (!rows.Ok()) return Fail(rows.Code(), "cannot read the attempts", cause);
      std::vector<SpiRow> spiRuns;
      Statement spi(db_,
                    "SELECT id, station, control_device, mac_before, image_size, image_sha256, passed, recorded "
                    "FROM spi_runs ORDER BY id");
      while (spi.Step()) {
        SpiRow row;
        row.run = spi.Int(0);
        row.facts = {spi.Text(1), spi.Text(2), spi.Text(3), static_cast<uint64_t>(spi.Int(4)), spi.Text(5)};
        row.passed = spi.Int(6) != 0;
        row.recorded = spi.Text(7);
        spiRuns.push_back(std::move(row));
      }
      if (!spi.Ok()) return Fail(spi.Code(), "cannot read the SPI runs", cause);
      // Both tables were read whole, and the filter is applied here. The caller's report stays
      // untouched if a read above fails.
      out = BuildLedgerReport(blocks, attempts, spiRuns, filter);
      return LedgerStatus::Ok;
    }, "BEGIN");
  }

  LedgerStatus Import(const std::vector<LoggedBurn>& burns, const std::string& station, ImportResult& out,
                      std::string& cause) override {
    if (const LedgerStatus status = NeedSchema(cause); status != LedgerStatus::Ok) return status;
    return InTransaction(cause, [&]() {
      std::vector<LedgerBlock> blocks;
      if (const LedgerStatus status = ReadBlocks(blocks, cause); status != LedgerStatus::Ok) return status;
      if (blocks.empty()) return NoBlock(cause);
      bool readFailed = false;
      // Gives PlanImport the rows that count as a use of one address; attempts that failed before
      // the write are left out, as in kLowestFree.
      const auto usesOf = [&](uint64_t mac) {
        std::vector<AddressUse> uses;
        Statement rows(db_,
                       "SELECT id, outcome, imported, station, started FROM attempts "
                       "WHERE mac = ? AND outcome <> 'failed-before-write'");
        rows.Bind(static_cast<int64_t>(mac));
        while (rows.Step()) {
          AddressUse use;
          use.attempt = rows.Int(0);
          AttemptOutcomeFromName(rows.Text(1), use.outcome);
          use.imported = rows.Int(2) != 0;
          use.station = rows.Text(3);
          use.started = rows.Text(4);
          uses.push_back(use);
        }
        // The callback returns a list and has no way to return a status, so a failed read is
        // remembered here and checked once the plan is made. Without that, an error would look
        // like an unused address.
        readFailed = readFailed || !rows.Ok();
        return uses;
      };
      ImportPlan plan = PlanImport(burns, station, blocks, usesOf);
      if (readFailed) return Fail(SQLITE_ERROR, "cannot read the attempts", cause);
      // One failed insert returns out of the lambda and rolls back the rows before it, so an
      // import is stored whole or not at all. The log gives one time per burn, which serves as
      // both start and end.
      for (const auto& [mac, burn] : plan.rows) {
        Statement insert(db_,
                         "INSERT INTO attempts (mac, outcome, imported, station, started, ended) "
                         "VALUES (?, 'burned', 1, ?, ?, ?)");
        insert.Bind(static_cast<int64_t>(mac)).Bind(station).Bind(burn.when).Bind(burn.when).Step();
        if (!insert.Ok()) return Fail(insert.Code(), "cannot record " + MacText(mac), cause);
      }
      out = std::move(plan.result);
      return LedgerStatus::Ok;
    });
  }

 private:
  // On failure SQLite usually still hands back a handle, which carries the error text and must be
  // closed. The text is therefore read first, and db_ goes back to null so that a later call can
  // try again.
  LedgerStatus Connect(int flags, std::string& cause) {
    const int code = sqlite3_open_v2(path_.c_str(), &db_, flags | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (code != SQLITE_OK) {
      cause = "cannot open " + path_ + ": " + (db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(code));
      sqlite3_close_v2(db_);
      db_ = nullptr;
      return LedgerStatus::Unreachable;
    }
    // How long SQLite retries a locked database before giving SQLITE_BUSY, which callers see as
    // Busy.
    sqlite3_busy_timeout(db_, static_cast<int>(options_.busyTimeout.count()));
    // A reservation must survive a power cut once it is committed.
    return Execute("PRAGMA synchronous = FULL", cause);
  }

  LedgerStatus CheckSchema(std::string& cause) {
    Statement version(db_, "SELECT schema_version FROM ledger_meta WHERE id = 1");
    const bool row = version.Step();
    // A missing table comes back as the general SQLITE_ERROR, so the message text has to tell it
    // from other errors. Returning Ok leaves schema_ false, and NeedSchema turns that into
    // NoBlock.
    if (!version.Ok()) {
      // No table: a file that never saw "ledger init".
      if (std::string(sqlite3_errmsg(db_)).find("no such table") != std::string::npos) return LedgerStatus::Ok;
      return Fail(version.Code(), "cannot read the ledger's schema", cause);
    }
    if (!row || version.Int(0) != kSchemaVersion) {
      cause = path_ + " holds a ledger of another schema version";
      return LedgerStatus::Refused;
    }
    schema_ = true;
    return LedgerStatus::Ok;
  }

  // Another tool may have run "ledger init" since this one opened.
  LedgerStatus NeedSchema(std::string& cause) {
    // Without a connection Open looks for the file again; with one but no schema yet, only the
    // tables are checked. Once schema_ is true, neither costs a query.
    if (db_ == nullptr) {
      if (const LedgerStatus status = Open(cause); status != LedgerStatus::Ok) return status;
    } else if (!schema_) {
      if (const LedgerStatus status = CheckSchema(cause); status != LedgerStatus::Ok) return status;
    }
    // Open and CheckSchema also return Ok for a missing file or missing tables, so their success
    // alone does not prove there is a ledger.
    if (db_ != nullptr && schema_) return LedgerStatus::Ok;
    return NoBlock(cause);
  }

  LedgerStatus NoBlock(std::string& cause) {
    cause = "the ledger sqlite:" + path_ + " holds no block (ledger init makes one)";
    return LedgerStatus::NoBlock;
  }

  // Call this before any other SQLite call on the connection, since sqlite3_errmsg describes the
  // latest one.
  LedgerStatus Fail(int code, const std::string& what, std::string& cause) {
    cause = what + ": " + (db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(code));
    return StatusOf(code);
  }

  // Runs SQL that needs no parameters or rows; it may hold several statements, as kSchema does.
  // SQLite allocates the error text, so sqlite3_free must release it.
  LedgerStatus Execute(const char* sql, std::string& cause) {
    char* error = nullptr;
    const int code = sqlite3_exec(db_, sql, nullptr, nullptr, &error);
    if (code == SQLITE_OK) return LedgerStatus::Ok;
    cause = std::string("sqlite:") + path_ + ": " + (error != nullptr ? error : sqlite3_errstr(code));
    sqlite3_free(error);
    return StatusOf(code);
  }

  // Commits if work returns Ok and otherwise rolls back. Statements local to work are finalized
  // before either happens. Calls must not be nested, since SQLite refuses a BEGIN inside a
  // transaction.
  template <typename Work>
  LedgerStatus InTransaction(std::string& cause, Work work, const char* begin = "BEGIN IMMEDIATE") {
    if (const LedgerStatus status = Execute(begin, cause); status != LedgerStatus::Ok) return status;
    const LedgerStatus status = work();
    if (status != LedgerStatus::Ok) {
      // The rollback writes its message to a throwaway string, so the caller keeps the cause that
      // work reported.
      std::string ignored;
      Execute("ROLLBACK", ignored);
      return status;
    }
    return Execute("COMMIT", cause);
  }

  // Appends to the list, so callers pass an empty one.
  LedgerStatus ReadBlocks(std::vector<LedgerBlock>& blocks, std::string& cause) {
    Statement rows(db_, "SELECT first_mac, last_mac FROM blocks ORDER BY first_mac");
    while (rows.Step()) {
      blocks.push_back({static_cast<uint64_t>(rows.Int(0)), static_cast<uint64_t>(rows.Int(1))});
    }
    if (!rows.Ok()) return Fail(rows.Code(), "cannot read the blocks", cause);
    return LedgerStatus::Ok;
  }

  // Needs a row Step() has just returned true for, selected with kAttemptColumns.
  static AttemptRow AttemptOf(const Statement& rows) {
    AttemptRow row;
    row.attempt = rows.Int(0);
    row.mac = MacText(static_cast<uint64_t>(rows.Int(1)));
    AttemptOutcomeFromName(rows.Text(2), row.outcome);
    row.imported = rows.Int(3) != 0;
    row.facts = {rows.Text(4), rows.Text(5), rows.Text(6), rows.Text(7), rows.Text(8),
                 rows.Text(9), rows.Text(10), rows.Text(11), rows.Text(12)};
    row.started = rows.Text(13);
    row.ended = rows.Text(14);
    return row;
  }

  std::string path_;
  LedgerOptions options_;
  sqlite3* db_ = nullptr;
  // True once the tables are known to be there in the right version.
  bool schema_ = false;
};

}  // namespace

// The caller's pointer is set only on Ok; otherwise the half-opened ledger is destroyed here,
// which closes its connection.
LedgerStatus OpenSqliteLedger(const std::string& path, const LedgerOptions& options,
                              std::unique_ptr<AddressLedger>& ledger, std::string& cause) {
  auto opened = std::make_unique<SqliteLedger>(path, options);
  const LedgerStatus status = opened->Open(cause);
  if (status == LedgerStatus::Ok) ledger = std::move(opened);
  return status;
}

}  // namespace kd5510
