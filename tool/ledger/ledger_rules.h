// The ledger's rules, the same for every back end: which rows use an
// address up, what the summary counts, which imported line is a conflict.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tool/ledger/address_ledger.h"

namespace kd5510 {

// Reserved, Burned and FailedAfterWrite keep an address from ever being
// handed out again; only FailedBeforeWrite gives it back.
bool UsesAddress(AttemptOutcome outcome);

bool BlocksOverlap(const LedgerBlock& a, const LedgerBlock& b);
bool InBlocks(const std::vector<LedgerBlock>& blocks, uint64_t mac);

// The summary over every block, and the attempts and SPI runs the filter
// keeps, from all rows of the ledger (oldest first).
LedgerReport BuildLedgerReport(const std::vector<LedgerBlock>& blocks, const std::vector<AttemptRow>& attempts,
                               const std::vector<SpiRow>& spiRuns, const ReportFilter& filter);

// A row that already uses an address.
struct AddressUse {
  int64_t attempt = 0;
  AttemptOutcome outcome = AttemptOutcome::Burned;
  bool imported = false;
  std::string station, started;
};

struct ImportPlan {
  std::vector<std::pair<uint64_t, LoggedBurn>> rows;  // to insert as Burned
  ImportResult result;
};

// Decides each logged burn: a new Burned row, a line imported before (the
// same address, station and time from an earlier import), or a conflict (the
// address already used otherwise, given twice, or no address at all).
ImportPlan PlanImport(const std::vector<LoggedBurn>& burns, const std::string& station,
                      const std::vector<LedgerBlock>& blocks,
                      const std::function<std::vector<AddressUse>(uint64_t mac)>& usesOf);

}  // namespace kd5510
