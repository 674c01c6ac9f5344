#include "tool/ledger/ledger_rules.h"

#include <map>
#include <set>

#include "tool/ledger/ledger_text.h"

namespace kd5510 {

bool UsesAddress(AttemptOutcome outcome) { return outcome != AttemptOutcome::FailedBeforeWrite; }

bool BlocksOverlap(const LedgerBlock& a, const LedgerBlock& b) { return a.first <= b.last && b.first <= a.last; }

bool InBlocks(const std::vector<LedgerBlock>& blocks, uint64_t mac) {
  for (const LedgerBlock& block : blocks) {
    if (mac >= block.first && mac <= block.last) return true;
  }
  return false;
}

LedgerReport BuildLedgerReport(const std::vector<LedgerBlock>& blocks, const std::vector<AttemptRow>& attempts,
                               const std::vector<SpiRow>& spiRuns, const ReportFilter& filter) {
  LedgerReport report;
  report.blocks = blocks;
  LedgerSummary& summary = report.summary;
  for (const LedgerBlock& block : blocks) summary.size += block.last - block.first + 1;

  std::set<uint64_t> used, burned, failedAfterWrite;
  for (const AttemptRow& row : attempts) {
    if (row.outcome == AttemptOutcome::Reserved) ++summary.unresolved;
    uint64_t mac = 0;
    if (!MacNumber(row.mac, mac) || !InBlocks(blocks, mac) || !UsesAddress(row.outcome)) continue;
    used.insert(mac);
    if (row.outcome == AttemptOutcome::Burned) burned.insert(mac);
    if (row.outcome == AttemptOutcome::FailedAfterWrite) failedAfterWrite.insert(mac);
  }
  summary.used = used.size();
  summary.free = summary.size - summary.used;
  summary.burned = burned.size();
  summary.failedAfterWrite = failedAfterWrite.size();

  const auto kept = [&filter](const std::string& station, const std::string& when) {
    return (filter.station.empty() || station == filter.station) && (filter.since.empty() || when >= filter.since);
  };
  for (const AttemptRow& row : attempts) {
    if (kept(row.facts.station, row.started)) report.attempts.push_back(row);
  }
  for (const SpiRow& row : spiRuns) {
    if (kept(row.facts.station, row.recorded)) report.spiRuns.push_back(row);
  }
  return report;
}

ImportPlan PlanImport(const std::vector<LoggedBurn>& burns, const std::string& station,
                      const std::vector<LedgerBlock>& blocks,
                      const std::function<std::vector<AddressUse>(uint64_t mac)>& usesOf) {
  ImportPlan plan;
  std::map<uint64_t, const LoggedBurn*> taken;  // by this import
  for (const LoggedBurn& burn : burns) {
    uint64_t mac = 0;
    if (!MacNumber(burn.mac, mac)) {
      plan.result.conflicts.push_back({burn.mac, "is no 12-digit address"});
      continue;
    }
    if (const auto it = taken.find(mac); it != taken.end()) {
      plan.result.conflicts.push_back(
          {MacText(mac), "is burned twice in the logs (at " + it->second->when + " and " + burn.when + ")"});
      continue;
    }
    bool again = false;
    std::string cause;
    for (const AddressUse& use : usesOf(mac)) {
      if (use.imported && use.station == station && use.started == burn.when) {
        again = true;
      } else if (cause.empty()) {
        cause = "is recorded already: attempt " + std::to_string(use.attempt) + ", " +
                AttemptOutcomeName(use.outcome) + " on " + (use.station.empty() ? "?" : use.station) +
                " at " + use.started;
      }
    }
    taken[mac] = &burn;
    if (!cause.empty()) {
      plan.result.conflicts.push_back({MacText(mac), cause});
    } else if (again) {
      ++plan.result.alreadyImported;
    } else {
      if (!InBlocks(blocks, mac)) ++plan.result.outsideBlocks;
      plan.rows.emplace_back(mac, burn);
      ++plan.result.imported;
    }
  }
  return plan;
}

}  // namespace kd5510
