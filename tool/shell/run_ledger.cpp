/*
 * Puts one mutex in front of a run's ledger connection, so adapters served at the same time take
 * turns on it; Open must have succeeded before the other calls, which use the connection without
 * checking for it.
 */
#include "tool/shell/run_ledger.h"

#include "platform/win32/win32.h"

namespace kd5510 {
namespace {

std::string ComputerName() {
  char name[256] = {};
  DWORD size = sizeof name;
  // On success size holds the length without the closing zero.
  return GetComputerNameA(name, &size) ? std::string(name, size) : std::string("unknown");
}

}  // namespace

LedgerStatus RunLedger::Open(const std::string& url, const std::string& station, std::string& cause) {
  std::lock_guard<std::mutex> hold(mutex_);
  // Set before the connection is tried, so a failed open can still be named in the message.
  name_ = PrintableLedgerUrl(url);
  station_ = station.empty() ? ComputerName() : station;
  return OpenLedger(url, ledger_, cause);
}

LedgerStatus RunLedger::Reserve(const BurnFacts& facts, int64_t& attempt, std::string& address, std::string& cause) {
  std::lock_guard<std::mutex> hold(mutex_);
  return ledger_->Reserve(facts, attempt, address, cause);
}

LedgerStatus RunLedger::Record(int64_t attempt, AttemptOutcome outcome, std::string& cause) {
  std::lock_guard<std::mutex> hold(mutex_);
  return ledger_->Record(attempt, outcome, cause);
}

LedgerStatus RunLedger::RecordSpi(const SpiFacts& facts, bool passed, std::string& cause) {
  std::lock_guard<std::mutex> hold(mutex_);
  return ledger_->RecordSpi(facts, passed, cause);
}

}  // namespace kd5510
