// The address ledger: one shared record of a MAC block for many stations.
// Every address of the block is handed out once across all stations, and
// each attempt (who, which adapter, what was burned, how it ended) is kept.
// Two back ends: a SQLite file ("sqlite:PATH") for one machine, and a
// PostgreSQL server (a libpq URI or key=value string) for many.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kd5510 {

enum class LedgerStatus {
  Ok,
  Unreachable,  // cannot connect, or the connection was lost
  Busy,         // a lock or serialization wait timed out
  UsedUp,       // no free address left in any block
  NoBlock,      // the ledger was never initialised
  Refused,      // the ledger said no (bad request, permission, schema)
  Conflict,     // an overlapping block, an address already recorded
};

enum class AttemptOutcome { Reserved, Burned, FailedBeforeWrite, FailedAfterWrite };

// What an efuse attempt burns onto which adapter, recorded with its address.
struct BurnFacts {
  std::string station, controlDevice, vid, pid, manufacturer, product, led, spiEnable, macBefore;
};

// An SPI flash run: the adapter and the image it was given.
struct SpiFacts {
  std::string station, controlDevice, macBefore;
  uint64_t imageSize = 0;
  std::string imageSha256;
};

// One address block, both ends included.
struct LedgerBlock {
  uint64_t first = 0, last = 0;
};

struct AttemptRow {
  int64_t attempt = 0;
  std::string mac;  // 12 upper-case hex digits
  AttemptOutcome outcome = AttemptOutcome::Reserved;
  bool imported = false;  // taken from a log.txt, not recorded by a run
  BurnFacts facts;
  std::string started, ended;  // UTC ISO-8601, ended empty while reserved
};

struct SpiRow {
  int64_t run = 0;
  SpiFacts facts;
  bool passed = false;
  std::string recorded;  // UTC ISO-8601
};

struct ReportFilter {
  std::string station;  // empty: every station
  std::string since;    // UTC ISO-8601 (as NormalizeLedgerTime gives it); empty: all
};

// Counts over every block, whatever the filter.
struct LedgerSummary {
  uint64_t size = 0;              // addresses in the blocks
  uint64_t used = 0;              // never to be handed out again
  uint64_t free = 0;
  uint64_t burned = 0;
  uint64_t failedAfterWrite = 0;
  uint64_t unresolved = 0;        // reserved, outcome never recorded
};

struct LedgerReport {
  std::vector<LedgerBlock> blocks;
  std::vector<AttemptRow> attempts;  // the filter's, oldest first
  std::vector<SpiRow> spiRuns;       // the filter's, oldest first
  LedgerSummary summary;
};

// A SUCCESS line of a log.txt: the address and, when the line had one, its
// time in UTC ISO-8601.
struct LoggedBurn {
  std::string mac;
  std::string when;
};

struct ImportConflict {
  std::string mac;
  std::string cause;
};

struct ImportResult {
  uint64_t imported = 0;
  uint64_t alreadyImported = 0;  // the same line imported before
  uint64_t outsideBlocks = 0;    // recorded, but in no block
  std::vector<ImportConflict> conflicts;
};

// How long the ledger waits: a lock held by another station, and the tries
// of an outcome whose connection was lost.
struct LedgerOptions {
  std::chrono::milliseconds busyTimeout{10000};
  int recordTries = 5;
  std::chrono::milliseconds retryGap{300};
};

class AddressLedger {
 public:
  virtual ~AddressLedger() = default;
  // One transaction: the lowest free address of the blocks, recorded as
  // Reserved with the facts and a start time.
  virtual LedgerStatus Reserve(const BurnFacts& facts, int64_t& attempt, std::string& mac12,
                               std::string& cause) = 0;
  // Burned, FailedBeforeWrite (its address is free again) or FailedAfterWrite
  // (never handed out again), end time stamped. A lost connection is tried
  // again a few times; after that the row stays Reserved (unresolved).
  // Recording the outcome the row already has is Ok, so a retry after a
  // commit whose answer was lost does no harm.
  virtual LedgerStatus Record(int64_t attempt, AttemptOutcome outcome, std::string& cause) = 0;
  virtual LedgerStatus RecordSpi(const SpiFacts& facts, bool passed, std::string& cause) = 0;
  // Creates the schema when missing and adds the block; refuses one that
  // overlaps a block the ledger holds.
  virtual LedgerStatus Init(uint64_t first, uint64_t last, std::string& cause) = 0;
  virtual LedgerStatus Report(const ReportFilter& filter, LedgerReport& out, std::string& cause) = 0;
  // One transaction: each address becomes a Burned row of `station`; one
  // already recorded (or twice in `burns`) is a conflict and left out.
  virtual LedgerStatus Import(const std::vector<LoggedBurn>& burns, const std::string& station,
                              ImportResult& out, std::string& cause) = 0;
};

// Opens the ledger `url` names and checks its schema (a ledger never
// initialised opens: its calls but Init answer NoBlock). Refused for a URL
// of no back end.
LedgerStatus OpenLedger(const std::string& url, std::unique_ptr<AddressLedger>& ledger,
                        std::string& cause, const LedgerOptions& options = {});

// Whether `url` names a back end: "sqlite:PATH", "postgresql://...",
// "postgres://..." or a libpq key=value string.
bool IsLedgerUrl(const std::string& url);

// The URL as it may be printed: any password removed (from URI userinfo,
// from a "password" query parameter and from a key=value "password=").
std::string PrintableLedgerUrl(const std::string& url);

const char* LedgerStatusName(LedgerStatus status);
const char* AttemptOutcomeName(AttemptOutcome outcome);  // "reserved", "burned", ...
bool AttemptOutcomeFromName(const std::string& name, AttemptOutcome& outcome);

}  // namespace kd5510
