// A run's address ledger: opened once per run, shared by its adapters (one
// call at a time over its one connection), named in messages without any
// password its URL holds.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "tool/ledger/address_ledger.h"

namespace kd5510 {

class RunLedger {
 public:
  // `station`: empty for the machine's name.
  LedgerStatus Open(const std::string& url, const std::string& station, std::string& cause);
  bool IsOpen() const { return ledger_ != nullptr; }
  // The URL as it may be printed.
  const std::string& Name() const { return name_; }
  const std::string& Station() const { return station_; }

  LedgerStatus Reserve(const BurnFacts& facts, int64_t& attempt, std::string& address, std::string& cause);
  LedgerStatus Record(int64_t attempt, AttemptOutcome outcome, std::string& cause);
  LedgerStatus RecordSpi(const SpiFacts& facts, bool passed, std::string& cause);

 private:
  std::mutex mutex_;
  std::unique_ptr<AddressLedger> ledger_;
  std::string name_;
  std::string station_;
};

}  // namespace kd5510
