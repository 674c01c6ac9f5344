#include "tool/shell/program_threads.h"

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/device_names.h"
#include "tool/efuse/adapter_claim.h"
#include "tool/efuse/adapter_device.h"
#include "tool/efuse/hex_text.h"
#include "tool/operations/board_address.h"
#include "tool/operations/efuse_burn_plan.h"
#include "tool/operations/program_efuse.h"
#include "tool/operations/spi_flash.h"
#include "tool/shell/dialog_ids.h"
#include "tool/shell/efuse_dlg.h"
#include "tool/shell/log_file.h"
#include "tool/shell/log_index.h"
#include "tool/shell/result_picture.h"
#include "tool/shell/run_texts.h"
#include "tool/shell/settings_lock.h"

namespace kd5510 {

namespace {

constexpr UINT RUN_EXIT_CODE = 0;

// A Skipped adapter is left alone and the run goes on.
enum class Outcome { Succeeded, Failed, Stopped, Skipped };

// A log line gets this many tries, this far apart, before it counts as lost.
constexpr int LOG_TRIES = 5;
constexpr std::chrono::milliseconds LOG_RETRY_GAP{40};

// One adapter of a run.
struct RunTarget {
  int slot;      // NO_ADAPTER when its entry resolved to none
  bool batch;    // chosen through "Select All": every line names the adapter
  int position;  // its device-list position, in a batch
};

using ProgramTarget = std::function<Outcome(const RunTarget&)>;

// One adapter's turn, its record stamped with when the turn began and when
// its verdict was in.
Outcome ServeTimed(CKD5510EfuseDlg& dialog, const ProgramTarget& program, const RunTarget& target) {
  const size_t recorded = dialog.RunOutcomes().size();
  const RunClock::time_point started = RunClock::now();
  const Outcome outcome = program(target);
  const RunClock::time_point ended = RunClock::now();
  for (size_t k = recorded; k < dialog.RunOutcomes().size(); ++k) {
    dialog.RunOutcomes()[k].started = started;
    dialog.RunOutcomes()[k].ended = ended;
  }
  return outcome;
}

// Hands `program` the selected adapter, or every listed one in list order
// for "Select All", until one does not succeed; that one's outcome is the
// run's. With no adapter selected the message text says so and the run fails.
Outcome ForEachChosenAdapter(CKD5510EfuseDlg& dialog, const ProgramTarget& program) {
  const int selected = dialog.GetSelectedAdapter();
  if (selected == NO_ADAPTER) {
    dialog.m_message = RUN_NO_DEVICE;
    return Outcome::Failed;
  }
  if (selected != ALL_ADAPTERS) {
    const Outcome outcome = ServeTimed(dialog, program, RunTarget{selected, false, 0});
    return outcome == Outcome::Skipped ? Outcome::Succeeded : outcome;
  }
  // The count is read again after each adapter, as the list may change.
  for (int position = 1; position < dialog.m_deviceList.GetCount(); ++position) {
    const Outcome outcome =
        ServeTimed(dialog, program, RunTarget{dialog.SlotOfListEntry(position), true, position});
    if (outcome == Outcome::Failed || outcome == Outcome::Stopped) return outcome;
  }
  return Outcome::Succeeded;
}

bool InSlotRange(int slot) { return slot >= 0 && slot < ADAPTER_SLOTS; }

// The MAC the search read from the adapter, empty when it read none.
std::string MacBefore(const CKD5510EfuseDlg& dialog, int slot) {
  if (!InSlotRange(slot) || !dialog.m_adapters[slot].HasMac()) return {};
  return dialog.m_adapters[slot].GetMacText();
}

// The outcome of one adapter for the run's record; the message is the line
// it got, without its line end.
void RecordOutcome(CKD5510EfuseDlg& dialog, int slot, const std::string& macBefore,
                   const std::string& macAfter, const char* outcome, std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  dialog.RunOutcomes().push_back(RunOutcome{slot, macBefore, macAfter, outcome, std::move(line)});
}

// "Dev:", the adapter's name, the outcome.
CString DeviceLine(const std::string& name, const char* outcome) {
  return CString(std::string(RUN_DEVICE_PREFIX) + name + outcome);
}

// What the efuse run keeps from adapter to adapter.
struct EfuseRunBook {
  LogIndex log;  // the addresses already burned, from log.txt and this run
};

// The log line of an attempt, tried a few times; a line that still cannot
// be written is reported in the message text, the attempt's result stays.
void LogAttempt(CKD5510EfuseDlg& dialog, const std::string& address, int success) {
  for (int attempt = 0; attempt < LOG_TRIES; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(LOG_RETRY_GAP);
    if (WriteLog(address, success)) return;
  }
  dialog.SetLogLineLost(true);
  dialog.m_message += DeviceLine(address, RUN_LOG_LOST);
}

// Reports an adapter left alone (or failed) with one line, and why it was
// left alone when it was.
Outcome LeaveAdapter(CKD5510EfuseDlg& dialog, int slot, const std::string& before, const CString& line,
                     const char* outcome, Outcome result, const char* reason = "") {
  dialog.m_message += line;
  RecordOutcome(dialog, slot, before, {}, outcome, line.str());
  dialog.RunOutcomes().back().reason = reason;
  return result;
}

bool PastRangeEnd(const CKD5510EfuseDlg& dialog, const std::string& address) {
  return !dialog.macend.IsEmpty() && MacValue(address) > MacValue(dialog.macend.str());
}

// The adapter as the operator finds it: its device name and the MAC the
// list shows for it.
std::string AdapterName(int slot, const std::string& macBefore) {
  std::string name = DeviceBaseName(static_cast<unsigned>(slot));
  if (!macBefore.empty()) name += " (" + macBefore + ")";
  return name;
}

// The log is the record of used addresses: the counter goes past every one
// it holds, no further than the range end, with one line for each; the
// adapter gets the address it stops at. Returns the addresses passed over.
std::vector<std::string> CountPastLoggedAddresses(CKD5510EfuseDlg& dialog, const RunTarget& target,
                                                  const std::string& before, const EfuseRunBook& book) {
  std::vector<std::string> passed;
  std::string address = dialog.mac.str();
  while (!PastRangeEnd(dialog, address) && book.log.Holds(address)) {
    dialog.m_message += DeviceLine(address, (std::string(RUN_IN_LOG_SKIPPED) +
                                             AdapterName(target.slot, before) + "\r\n").c_str());
    passed.push_back(address);
    address = CountUpMac(address);
    // A log holds fewer lines than the 2^48 addresses: the count ends.
  }
  if (!passed.empty()) dialog.mac = address.c_str();
  return passed;
}

// A half-burned adapter given the rest of its records: its line and its log
// line name its own address, and the counter stays where it is.
Outcome FinishedAdapter(CKD5510EfuseDlg& dialog, const RunTarget& target, const std::string& before,
                        const std::string& own, bool programmed) {
  if (!programmed) {
    const bool stopped = dialog.RunStop().Requested();
    LeaveAdapter(dialog, target.slot, before, DeviceLine(own, RUN_PROGRAM_FAILED),
                 stopped ? RUN_OUTCOME_STOPPED : RUN_OUTCOME_FAIL, Outcome::Failed);
    LogAttempt(dialog, own, 0);
    return stopped ? Outcome::Stopped : Outcome::Failed;
  }
  const CString line = DeviceLine(own, RUN_PROGRAM_SUCCESS);
  dialog.m_message += line;
  RecordOutcome(dialog, target.slot, before, own, RUN_OUTCOME_PASS, line.str());
  LogAttempt(dialog, own, 1);
  return Outcome::Succeeded;
}

// No request is ever made for an entry that resolved to no adapter: it
// fails. The address is checked against the range before the adapter is
// touched, and reserved in the settings file before its first write: a
// tool that dies from then on leaves the address behind it.
Outcome ProgramEfuseWith(CKD5510EfuseDlg& dialog, const RunTarget& target, const std::string& before,
                         EfuseRunBook& book) {
  const std::string address = dialog.mac.str();
  if (PastRangeEnd(dialog, address)) {
    return LeaveAdapter(dialog, target.slot, before,
                        DeviceLine(address, (std::string(RUN_RANGE_USED_UP) + dialog.macend.str() +
                                             RUN_RANGE_USED_UP_END).c_str()),
                        RUN_OUTCOME_REFUSED, Outcome::Failed, RUN_REASON_RANGE_USED_UP);
  }
  // The counter ends at the broadcast address and never gives a board the
  // zero one or a group one.
  if (const AddressFault fault = BoardAddressFault(address); fault != AddressFault::None) {
    return LeaveAdapter(dialog, target.slot, before,
                        DeviceLine(address, (std::string(RUN_NOT_BOARD_ADDRESS) + AddressFaultText(fault) +
                                             RUN_NOTHING_BURNED).c_str()),
                        RUN_OUTCOME_REFUSED, Outcome::Failed, RUN_REASON_NO_BOARD_ADDRESS);
  }
  const EFUSE_SETTINGS wanted = dialog.SettingsFields().wanted;
  if (!IsUsableId(wanted.vid) || !IsUsableId(wanted.pid)) {
    return LeaveAdapter(dialog, target.slot, before, DeviceLine(address, RUN_NOT_BOARD_IDS), RUN_OUTCOME_REFUSED,
                        Outcome::Failed, RUN_REASON_UNUSABLE_IDS);
  }
  // Held from the first request to the verdict: two tools on one adapter
  // would AND their bits together.
  AdapterClaim claim;
  if (InSlotRange(target.slot) && claim.Take(target.slot) == ClaimResult::Busy) {
    return LeaveAdapter(dialog, target.slot, before, DeviceLine(AdapterName(target.slot, before), RUN_ADAPTER_HELD),
                        RUN_OUTCOME_BUSY, Outcome::Failed, RUN_REASON_ADAPTER_HELD);
  }

  bool reserved = false;
  bool notReserved = false;
  // The dry run's plan decides: a board that holds an address never gets a
  // second one (whole, it is skipped; half-burned, it is reported, or
  // finished with its own), and what cannot take is never begun.
  BurnPlan plan;
  EfuseSteps steps;
  steps.afterRead = [&](const EfuseArea& area) {
    plan = PlanEfuseBurn(area, wanted, !dialog.SkipsBurnedAdapters(), dialog.FinishesPartialAdapters(),
                         [&book](const std::string& mac) { return book.log.Holds(mac); });
    // The run's own failure line reports whatever else cannot be burned.
    return plan.verdict != BurnVerdict::Skipped && plan.verdict != BurnVerdict::HalfBurned;
  };
  steps.recordsFor = [&](const EfuseArea&) { return plan.records; };
  steps.beforeWrite = [&] {
    if (plan.finishes) return true;  // it keeps its own address: nothing to reserve
    DIALOG_SETTINGS fields = dialog.SettingsFields();
    fields.wanted.mac = CountUpMac(address);
    reserved = SaveSettings(fields) != 0;
    notReserved = !reserved;
    return reserved;
  };
  EfuseAttempt attempt;
  const int programmed =
      InSlotRange(target.slot)
          ? ProgramEfuse(dialog.m_adapters[target.slot], wanted, &dialog.RunStop(), steps, attempt)
          : 0;
  if (plan.verdict == BurnVerdict::Skipped) {
    return LeaveAdapter(dialog, target.slot, before, DeviceLine(plan.macBefore, RUN_HOLDS_MAC), RUN_OUTCOME_SKIPPED,
                        Outcome::Skipped, RUN_REASON_HOLDS_MAC);
  }
  if (plan.verdict == BurnVerdict::HalfBurned) {
    return LeaveAdapter(dialog, target.slot, before,
                        DeviceLine(plan.macBefore, (RUN_HALF_BURNED + plan.missing + RUN_HALF_BURNED_END).c_str()),
                        RUN_OUTCOME_HALF_BURNED, Outcome::Failed, RUN_REASON_HALF_BURNED);
  }
  if (plan.finishes) return FinishedAdapter(dialog, target, before, plan.macBefore, programmed != 0);
  if (notReserved) {
    return LeaveAdapter(dialog, target.slot, before, DeviceLine(address, RUN_NOT_RESERVED), RUN_OUTCOME_REFUSED,
                        Outcome::Failed, RUN_REASON_NOT_RESERVED);
  }
  // A failed adapter gives its address back only when no byte of it reached
  // the chip; once one may have, the address belongs to that chip.
  if (!programmed && reserved && !attempt.addressWritten) dialog.SaveSettings();
  if (!programmed && attempt.addressWritten) dialog.mac = CountUpMac(address).c_str();
  // An adapter never written to is not recorded when a stop came; one that
  // was written to gets its line, stop or not.
  if (!programmed && dialog.RunStop().Requested() && !attempt.wrote) {
    RecordOutcome(dialog, target.slot, before, {}, RUN_OUTCOME_STOPPED, {});
    return Outcome::Stopped;
  }
  if (!programmed) {
    const bool stopped = dialog.RunStop().Requested();
    LeaveAdapter(dialog, target.slot, before, DeviceLine(address, RUN_PROGRAM_FAILED),
                 stopped ? RUN_OUTCOME_STOPPED : RUN_OUTCOME_FAIL, Outcome::Failed);
    LogAttempt(dialog, address, 0);
    return stopped ? Outcome::Stopped : Outcome::Failed;
  }
  const CString line = target.batch ? DeviceLine(address, RUN_PROGRAM_SUCCESS)
                                    : CString(address + RUN_SELECTED_SUCCESS);
  dialog.m_message += line;
  RecordOutcome(dialog, target.slot, before, address, RUN_OUTCOME_PASS, line.str());
  // The settings file holds the next address since the reservation.
  dialog.mac = CountUpMac(address);
  book.log.Add(address);
  LogAttempt(dialog, address, 1);
  return Outcome::Succeeded;
}

// The counter first goes past the addresses the log holds; the adapter's
// record names those it passed.
Outcome ProgramEfuseAt(CKD5510EfuseDlg& dialog, const RunTarget& target, EfuseRunBook& book) {
  const std::string before = MacBefore(dialog, target.slot);
  std::vector<std::string> passed;
  if (InSlotRange(target.slot)) passed = CountPastLoggedAddresses(dialog, target, before, book);
  const size_t recorded = dialog.RunOutcomes().size();
  const Outcome outcome = ProgramEfuseWith(dialog, target, before, book);
  if (dialog.RunOutcomes().size() > recorded) dialog.RunOutcomes().back().skippedInLog = std::move(passed);
  return outcome;
}

std::string EntryText(const CKD5510EfuseDlg& dialog, int position) {
  CString text;
  dialog.m_deviceList.GetLBText(position, text);
  return text.str();
}

// Each progress line joins the message text and is shown at once.
void ShowProgress(CKD5510EfuseDlg& dialog, std::string_view line) {
  dialog.m_message += CString(std::string(line));
  dialog.SetDlgItemText(IDC_MESSAGE, dialog.m_message);
}

Outcome ProgramSpiAt(CKD5510EfuseDlg& dialog, const RunTarget& target) {
  // The line names the adapter as the list showed it when its turn came.
  const std::string entry = target.batch ? EntryText(dialog, target.position) : std::string();
  const std::string before = MacBefore(dialog, target.slot);
  AdapterClaim claim;
  if (InSlotRange(target.slot) && claim.Take(target.slot) == ClaimResult::Busy) {
    return LeaveAdapter(dialog, target.slot, before, DeviceLine(AdapterName(target.slot, before), RUN_ADAPTER_HELD),
                        RUN_OUTCOME_BUSY, Outcome::Failed, RUN_REASON_ADAPTER_HELD);
  }
  std::string lastProgress;
  SpiFlashFault fault;
  const int programmed =
      InSlotRange(target.slot)
          ? ProgramSpiFlash(
                dialog.m_adapters[target.slot], &dialog.RunStop(),
                [&dialog, &lastProgress](std::string_view line) {
                  dialog.Progress().Clear();
                  lastProgress = line;
                  ShowProgress(dialog, line);
                },
                [&dialog](uint64_t done, uint64_t total) { dialog.Progress().Set(done, total); }, &fault)
          : 0;
  dialog.Progress().Clear();
  if (dialog.RunStop().Requested()) {
    RecordOutcome(dialog, target.slot, before, {}, RUN_OUTCOME_STOPPED, {});
    return Outcome::Stopped;
  }
  if (!target.batch) {
    // A failure adds no line: the progress lines say how far it got.
    if (!programmed) {
      RecordOutcome(dialog, target.slot, before, {}, RUN_OUTCOME_FAIL, lastProgress);
      dialog.RunOutcomes().back().cause = DescribeSpiFlashFault(fault);
      return Outcome::Failed;
    }
    dialog.m_message += RUN_SELECTED_SUCCESS;
    RecordOutcome(dialog, target.slot, before, {}, RUN_OUTCOME_PASS, RUN_SELECTED_SUCCESS);
    return Outcome::Succeeded;
  }
  if (!programmed) {
    const CString line = DeviceLine(entry, RUN_PROGRAM_FAILED);
    dialog.m_message += line;
    RecordOutcome(dialog, target.slot, before, {}, RUN_OUTCOME_FAIL, line.str());
    dialog.RunOutcomes().back().cause = DescribeSpiFlashFault(fault);
    return Outcome::Failed;
  }
  const CString line = DeviceLine(entry, RUN_PROGRAM_SUCCESS);
  dialog.m_message += line;
  RecordOutcome(dialog, target.slot, before, {}, RUN_OUTCOME_PASS, line.str());
  dialog.SetDlgItemText(IDC_MESSAGE, dialog.m_message);
  return Outcome::Succeeded;
}

void EnableProgram(CKD5510EfuseDlg& dialog) {
  if (CWnd* program = dialog.GetDlgItem(IDC_PROGRAM)) program->EnableWindow(TRUE);
}

}  // namespace

UINT EfuseProgramThread(LPVOID param) {
  CKD5510EfuseDlg& dialog = *static_cast<CKD5510EfuseDlg*>(param);
  dialog.m_message.Empty();
  dialog.RunOutcomes().clear();
  dialog.SetLogLineLost(false);
  dialog.NoteHeldBy(HeldBy::Nothing);
  // Held from the first look at the next address to the last save. Without
  // a lock file to be had the run goes on: its reservation then fails
  // before anything is burned.
  SettingsLock lock;
  if (lock.Acquire() == SettingsHold::Busy) {
    dialog.NoteHeldBy(HeldBy::SettingsFile);
    dialog.m_message = CString(SettingsFilePath() + RUN_SETTINGS_HELD);
    dialog.SetDlgItemText(IDC_MESSAGE, dialog.m_message);
    EnableProgram(dialog);
    ShowResultPicture(dialog, 0);
    return RUN_EXIT_CODE;
  }
  const CString shown = dialog.mac;
  dialog.FollowSavedMac();
  // A run that follows the file starts from an address the field does not
  // show yet: the field shows it as the run starts.
  if (dialog.mac != shown) dialog.SetDlgItemText(IDC_MAC, dialog.mac);
  EfuseRunBook book;
  book.log.Load();
  const Outcome outcome = ForEachChosenAdapter(
      dialog, [&dialog, &book](const RunTarget& target) { return ProgramEfuseAt(dialog, target, book); });
  // Asked to stop after the last adapter was recorded: its save stays, the
  // rest of the end is not shown.
  if (outcome == Outcome::Stopped || dialog.RunStop().Requested()) return RUN_EXIT_CODE;

  dialog.SaveSettings();
  dialog.SetDlgItemText(IDC_MESSAGE, dialog.m_message);
  dialog.SetDlgItemText(IDC_MAC, dialog.mac);
  EnableProgram(dialog);
  ShowResultPicture(dialog, outcome == Outcome::Succeeded ? 1 : 0);
  return RUN_EXIT_CODE;
}

UINT SpiProgramThread(LPVOID param) {
  CKD5510EfuseDlg& dialog = *static_cast<CKD5510EfuseDlg*>(param);
  dialog.m_message.Empty();
  dialog.RunOutcomes().clear();
  const Outcome outcome =
      ForEachChosenAdapter(dialog, [&dialog](const RunTarget& target) { return ProgramSpiAt(dialog, target); });
  if (outcome == Outcome::Stopped || dialog.RunStop().Requested()) return RUN_EXIT_CODE;

  dialog.SetDlgItemText(IDC_MESSAGE, dialog.m_message);
  EnableProgram(dialog);
  ShowResultPicture(dialog, outcome == Outcome::Succeeded ? 1 : 0);
  return RUN_EXIT_CODE;
}

}  // namespace kd5510
