#include "tool/shell/efuse_turn.h"

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/device_names.h"
#include "tool/efuse/adapter_claim.h"
#include "tool/operations/board_address.h"
#include "tool/operations/efuse_burn_plan.h"
#include "tool/operations/program_efuse.h"
#include "tool/shell/log_file.h"
#include "tool/shell/run_texts.h"

namespace kd5510 {
namespace {

// A log line gets this many tries, this far apart, before it counts as lost.
constexpr int LOG_TRIES = 5;
constexpr std::chrono::milliseconds LOG_RETRY_GAP{40};

// The log line of an attempt, tried a few times; a line that still cannot
// be written is reported in the message text, the attempt's result stays.
void LogAttempt(AdapterTurn& turn, EfuseRunBook& book, const std::string& address, int success) {
  {
    std::lock_guard<std::mutex> hold(book.logFile);
    for (int attempt = 0; attempt < LOG_TRIES; ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(LOG_RETRY_GAP);
      if (WriteLog(address, success)) return;
    }
  }
  turn.Record().NoteLogLineLost();
  turn.Add(DeviceLine(address, RUN_LOG_LOST));
}

// Reports an adapter left alone (or failed) with one line, and why it was
// left alone when it was.
Outcome LeaveAdapter(AdapterTurn& turn, const std::string& before, const std::string& line, const char* outcome,
                     Outcome result, const char* reason = "") {
  turn.Add(line);
  turn.Note(RunOutcome{turn.Target().slot, before, {}, outcome, line});
  turn.Last().reason = reason;
  return result;
}

// The counter first goes past the addresses the log holds, with a line for
// each; then the address is checked against the range and against what a
// board may hold. Nothing when it may be burned, else the adapter's end.
std::optional<Outcome> TakeAddress(AdapterTurn& turn, EfuseRunBook& book, const std::string& before,
                                   std::string& address) {
  const int slot = turn.Target().slot;
  if (InSlotRange(slot)) {
    std::vector<std::string> passed = book.addresses.PassLoggedAddresses();
    for (const std::string& skipped : passed) {
      turn.Add(DeviceLine(skipped, std::string(RUN_IN_LOG_SKIPPED) + AdapterName(slot, before) + "\r\n"));
    }
    turn.SkippedInLog() = std::move(passed);
  }
  address = book.addresses.Next();
  if (book.addresses.PastRangeEnd(address)) {
    return LeaveAdapter(turn, before,
                        DeviceLine(address, std::string(RUN_RANGE_USED_UP) + book.addresses.RangeEnd() +
                                                RUN_RANGE_USED_UP_END),
                        RUN_OUTCOME_REFUSED, Outcome::Failed, RUN_REASON_RANGE_USED_UP);
  }
  // The counter ends at the broadcast address and never gives a board the
  // zero one or a group one.
  if (const AddressFault fault = BoardAddressFault(address); fault != AddressFault::None) {
    return LeaveAdapter(turn, before,
                        DeviceLine(address, std::string(RUN_NOT_BOARD_ADDRESS) + AddressFaultText(fault) +
                                                RUN_NOTHING_BURNED),
                        RUN_OUTCOME_REFUSED, Outcome::Failed, RUN_REASON_NO_BOARD_ADDRESS);
  }
  return std::nullopt;
}

// The ledger's lowest free address, reserved there for this adapter in one
// transaction. Nothing when it was had, else the adapter's end: nothing is
// burned on it.
std::optional<Outcome> TakeLedgerAddress(AdapterTurn& turn, EfuseRunBook& book, const std::string& before,
                                         const EFUSE_SETTINGS& settings, std::string& address, int64_t& attempt) {
  const int slot = turn.Target().slot;
  const BurnFacts facts{book.ledger.Station(), DeviceBaseName(static_cast<unsigned>(slot)), settings.vid, settings.pid,
                        settings.manu, settings.pros, settings.led, std::to_string(settings.bspi), before};
  std::string cause;
  const LedgerStatus status = book.ledger.Reserve(facts, attempt, address, cause);
  if (status == LedgerStatus::Ok) return std::nullopt;
  const std::string name = AdapterName(slot, before);
  Outcome result = Outcome::Failed;
  if (status == LedgerStatus::UsedUp) {
    result = LeaveAdapter(turn, before, DeviceLine(name, RUN_LEDGER_USED_UP), RUN_OUTCOME_REFUSED, Outcome::Failed,
                          RUN_REASON_LEDGER_USED_UP);
  } else if (status == LedgerStatus::Busy || status == LedgerStatus::Unreachable) {
    result = LeaveAdapter(turn, before, DeviceLine(name, RUN_LEDGER_UNREACHABLE), RUN_OUTCOME_BUSY, Outcome::Failed,
                          RUN_REASON_LEDGER_UNREACHABLE);
  } else {
    result = LeaveAdapter(turn, before, DeviceLine(name, RUN_LEDGER_REFUSED), RUN_OUTCOME_REFUSED, Outcome::Failed,
                          RUN_REASON_LEDGER_REFUSED);
  }
  turn.Last().cause = RUN_LEDGER_PREFIX + book.ledger.Name() + ": " + cause;
  return result;
}

// What became of a ledger's address: burned; used up once a write may have
// reached the chip; free again otherwise. An outcome the ledger cannot take
// leaves the address reserved there (never handed out again), and says so.
std::string RecordInLedger(EfuseRunBook& book, int64_t attempt, bool burned, bool wrote) {
  const AttemptOutcome outcome = burned ? AttemptOutcome::Burned
                                 : wrote ? AttemptOutcome::FailedAfterWrite
                                         : AttemptOutcome::FailedBeforeWrite;
  std::string cause;
  if (book.ledger.Record(attempt, outcome, cause) == LedgerStatus::Ok) return {};
  return RUN_LEDGER_PREFIX + book.ledger.Name() + ": its outcome was not recorded, the address stays reserved there: " +
         cause;
}

// A half-burned adapter given the rest of its records: its line and its log
// line name its own address, and the counter stays where it is.
Outcome FinishedAdapter(AdapterTurn& turn, EfuseRunBook& book, const std::string& before, const std::string& own,
                        bool programmed) {
  if (!programmed) {
    const bool stopped = turn.Dialog().RunStop().Requested();
    LeaveAdapter(turn, before, DeviceLine(own, RUN_PROGRAM_FAILED), stopped ? RUN_OUTCOME_STOPPED : RUN_OUTCOME_FAIL,
                 Outcome::Failed);
    LogAttempt(turn, book, own, 0);
    return stopped ? Outcome::Stopped : Outcome::Failed;
  }
  const std::string line = DeviceLine(own, RUN_PROGRAM_SUCCESS);
  turn.Add(line);
  turn.Note(RunOutcome{turn.Target().slot, before, own, RUN_OUTCOME_PASS, line});
  LogAttempt(turn, book, own, 1);
  return Outcome::Succeeded;
}

Outcome EndAttempt(AdapterTurn& turn, EfuseRunBook& book, const std::string& before, const std::string& address,
                   const BurnPlan& plan, bool programmed, const EfuseAttempt& attempt, bool reserved,
                   bool notReserved);

// Whether the board's own address stays: no new one is burned on it.
bool KeepsItsAddress(const BurnPlan& plan) {
  return plan.verdict == BurnVerdict::Skipped || plan.verdict == BurnVerdict::HalfBurned || plan.finishes;
}

}  // namespace

// No request is ever made for an entry that resolved to no adapter: it
// fails. The address is checked against the range before it is burned, and
// reserved in the settings file before the first write: a tool that dies
// from then on leaves the address behind it.
Outcome ProgramEfuseAt(AdapterTurn& turn, EfuseRunBook& book) {
  CKD5510EfuseDlg& dialog = turn.Dialog();
  const RunTarget& target = turn.Target();
  const bool together = turn.Record().Together();
  const bool fromLedger = book.ledger.IsOpen();
  // Every later adapter waits for this one's turn to end: it ends on every
  // path, a refusal before the area is read included.
  struct TurnEnd {
    AddressDealer& addresses;
    size_t ticket;
    ~TurnEnd() { addresses.EndTurn(ticket); }
  } turnEnd{book.addresses, target.ticket};
  const std::string before = MacBefore(dialog, target.slot);
  std::string address;
  if (!together && !fromLedger) {
    if (const std::optional<Outcome> refused = TakeAddress(turn, book, before, address)) return *refused;
  }
  const EFUSE_SETTINGS settings = book.addresses.Wanted(address);
  if (!IsUsableId(settings.vid) || !IsUsableId(settings.pid)) {
    return LeaveAdapter(turn, before, DeviceLine(together || fromLedger ? AdapterName(target.slot, before) : address,
                                                 RUN_NOT_BOARD_IDS),
                        RUN_OUTCOME_REFUSED, Outcome::Failed, RUN_REASON_UNUSABLE_IDS);
  }
  // Held from the first request to the verdict: two tools on one adapter
  // would AND their bits together.
  AdapterClaim claim;
  if (InSlotRange(target.slot) && claim.Take(target.slot) == ClaimResult::Busy) {
    return LeaveAdapter(turn, before, DeviceLine(AdapterName(target.slot, before), RUN_ADAPTER_HELD),
                        RUN_OUTCOME_BUSY, Outcome::Failed, RUN_REASON_ADAPTER_HELD);
  }

  std::optional<Outcome> refused;
  int64_t ledgerAttempt = 0;
  bool ledgerReserved = false;
  bool reserved = false;
  bool notReserved = false;
  EFUSE_SETTINGS wanted = settings;
  // The dry run's plan decides: a board that holds an address never gets a
  // second one (whole, it is skipped; half-burned, it is reported, or
  // finished with its own), and what cannot take is never begun.
  BurnPlan plan;
  EfuseSteps steps;
  const auto planFor = [&](const EfuseArea& area, const EFUSE_SETTINGS& burned) {
    return PlanEfuseBurn(area, burned, !dialog.SkipsBurnedAdapters(), dialog.FinishesPartialAdapters(),
                         [&book](const std::string& mac) { return book.addresses.Logged(mac); });
  };
  steps.afterRead = [&](const EfuseArea& area) {
    // From here to the reservation no request goes out: the turn is short.
    book.addresses.WaitTurn(target.ticket);
    if (fromLedger) {
      // A board that keeps the address it holds (skipped, half-burned, or
      // finished) takes none from the ledger; the area alone says so.
      plan = planFor(area, settings);
      if (!KeepsItsAddress(plan)) {
        refused = TakeLedgerAddress(turn, book, before, settings, address, ledgerAttempt);
        if (refused) return false;
        ledgerReserved = true;
        wanted = book.addresses.Wanted(address);
        plan = planFor(area, wanted);
      }
    } else {
      if (together) {
        refused = TakeAddress(turn, book, before, address);
        if (refused) return false;
        wanted = book.addresses.Wanted(address);
      }
      plan = planFor(area, wanted);
    }
    // The run's own failure line reports whatever else cannot be burned.
    return plan.verdict != BurnVerdict::Skipped && plan.verdict != BurnVerdict::HalfBurned;
  };
  steps.recordsFor = [&](const EfuseArea&) { return plan.records; };
  steps.beforeWrite = [&] {
    if (plan.finishes) {
      book.addresses.EndTurn(target.ticket);
      return true;  // it keeps its own address: nothing to reserve
    }
    if (fromLedger) {
      book.addresses.ShowUsed(address);
      reserved = true;
    } else {
      reserved = book.addresses.Reserve(address);
      notReserved = !reserved;
    }
    book.addresses.EndTurn(target.ticket);
    return reserved;
  };
  EfuseAttempt attempt;
  const int programmed =
      InSlotRange(target.slot) ? ProgramEfuse(dialog.m_adapters[target.slot], wanted, &dialog.RunStop(), steps, attempt)
                               : 0;
  book.addresses.EndTurn(target.ticket);
  if (refused) return *refused;
  // The reserved address went on the board only when the burn was its own.
  const std::string unrecorded =
      ledgerReserved ? RecordInLedger(book, ledgerAttempt, programmed != 0 && !plan.finishes,
                                      attempt.wrote && !plan.finishes)
                     : std::string();
  const Outcome outcome = EndAttempt(turn, book, before, address, plan, programmed != 0, attempt,
                                     reserved && !fromLedger, notReserved);
  if (!unrecorded.empty()) turn.Last().cause = unrecorded;
  return outcome;
}

namespace {

// How the attempt ended, with its line, its record and its log line.
Outcome EndAttempt(AdapterTurn& turn, EfuseRunBook& book, const std::string& before, const std::string& address,
                   const BurnPlan& plan, bool programmed, const EfuseAttempt& attempt, bool reserved,
                   bool notReserved) {
  CKD5510EfuseDlg& dialog = turn.Dialog();
  const RunTarget& target = turn.Target();
  if (plan.verdict == BurnVerdict::Skipped) {
    return LeaveAdapter(turn, before, DeviceLine(plan.macBefore, RUN_HOLDS_MAC), RUN_OUTCOME_SKIPPED,
                        Outcome::Skipped, RUN_REASON_HOLDS_MAC);
  }
  if (plan.verdict == BurnVerdict::HalfBurned) {
    return LeaveAdapter(turn, before,
                        DeviceLine(plan.macBefore, RUN_HALF_BURNED + plan.missing + RUN_HALF_BURNED_END),
                        RUN_OUTCOME_HALF_BURNED, Outcome::Failed, RUN_REASON_HALF_BURNED);
  }
  if (plan.finishes) return FinishedAdapter(turn, book, before, plan.macBefore, programmed);
  if (notReserved) {
    return LeaveAdapter(turn, before, DeviceLine(address, RUN_NOT_RESERVED), RUN_OUTCOME_REFUSED, Outcome::Failed,
                        RUN_REASON_NOT_RESERVED);
  }
  // A failed adapter gives its address back only when no byte of it reached
  // the chip; once one may have, the address belongs to that chip. With
  // others at work a later address may be out already: this one then stays
  // unused, and its attempt's log line records it.
  const bool givenBack = !programmed && reserved && !attempt.addressWritten && book.addresses.GiveBack(address);
  const bool leftUnused = !programmed && reserved && !givenBack;
  // An adapter never written to is not recorded when a stop came; one that
  // was written to gets its line, stop or not.
  if (!programmed && dialog.RunStop().Requested() && !attempt.wrote && !leftUnused) {
    turn.Note(RunOutcome{target.slot, before, {}, RUN_OUTCOME_STOPPED, {}});
    return Outcome::Stopped;
  }
  if (!programmed) {
    const bool stopped = dialog.RunStop().Requested();
    LeaveAdapter(turn, before, DeviceLine(address, RUN_PROGRAM_FAILED), stopped ? RUN_OUTCOME_STOPPED : RUN_OUTCOME_FAIL,
                 Outcome::Failed);
    LogAttempt(turn, book, address, 0);
    return stopped ? Outcome::Stopped : Outcome::Failed;
  }
  const std::string line =
      target.batch ? DeviceLine(address, RUN_PROGRAM_SUCCESS) : address + RUN_SELECTED_SUCCESS;
  turn.Add(line);
  turn.Note(RunOutcome{target.slot, before, address, RUN_OUTCOME_PASS, line});
  // The settings file holds the next address since the reservation.
  book.addresses.Burned(address);
  LogAttempt(turn, book, address, 1);
  return Outcome::Succeeded;
}

}  // namespace

}  // namespace kd5510
