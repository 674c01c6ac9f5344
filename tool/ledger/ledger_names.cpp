// The names of statuses and outcomes, as messages, reports and the stored
// rows spell them.
#include <array>
#include <utility>

#include "tool/ledger/address_ledger.h"

namespace kd5510 {
namespace {

constexpr std::array<std::pair<AttemptOutcome, const char*>, 4> kOutcomeNames = {{
    {AttemptOutcome::Reserved, "reserved"},
    {AttemptOutcome::Burned, "burned"},
    {AttemptOutcome::FailedBeforeWrite, "failed-before-write"},
    {AttemptOutcome::FailedAfterWrite, "failed-after-write"},
}};

}  // namespace

const char* LedgerStatusName(LedgerStatus status) {
  switch (status) {
    case LedgerStatus::Ok: return "ok";
    case LedgerStatus::Unreachable: return "unreachable";
    case LedgerStatus::Busy: return "busy";
    case LedgerStatus::UsedUp: return "used up";
    case LedgerStatus::NoBlock: return "no block";
    case LedgerStatus::Refused: return "refused";
    case LedgerStatus::Conflict: return "conflict";
  }
  return "unknown";
}

const char* AttemptOutcomeName(AttemptOutcome outcome) {
  for (const auto& [value, name] : kOutcomeNames) {
    if (value == outcome) return name;
  }
  return "unknown";
}

bool AttemptOutcomeFromName(const std::string& name, AttemptOutcome& outcome) {
  for (const auto& [value, text] : kOutcomeNames) {
    if (name == text) {
      outcome = value;
      return true;
    }
  }
  return false;
}

}  // namespace kd5510
