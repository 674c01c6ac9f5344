/*
 * Takes one adapter through an SPI flash run: claim it, program it, settle its outcome, then enter
 * the run in the ledger if there is one. Callbacks passed to the flash routine carry progress
 * lines, byte counts and the loaded image back while it works. EndSpiRun turns the result into the
 * adapter's line and outcome entry, and RecordSpiRun may afterwards add to that entry, so the two
 * must stay in this order.
 */
#include "tool/shell/spi_turn.h"

#include <string>
#include <string_view>

#include "common/device_names.h"
#include "tool/efuse/adapter_claim.h"
#include "tool/ledger/image_digest.h"
#include "tool/operations/spi_flash.h"
#include "tool/shell/run_texts.h"

namespace kd5510 {
namespace {

std::string EntryText(const CKD5510EfuseDlg& dialog, int position) {
  CString text;
  dialog.m_deviceList.GetLBText(position, text);
  return text.str();
}

}  // namespace

namespace {

// The run as the ledger keeps it; a record it cannot take is said beside
// the adapter's outcome.
void RecordSpiRun(AdapterTurn& turn, RunLedger& ledger, const std::string& before, uint64_t imageSize,
                  const std::string& digest, bool passed) {
  const SpiFacts facts{ledger.Station(), DeviceBaseName(static_cast<unsigned>(turn.Target().slot)), before, imageSize,
                       digest};
  std::string cause;
  if (ledger.RecordSpi(facts, passed, cause) == LedgerStatus::Ok) return;
  // Appends to the entry noted last, so that entry must already be this adapter's. A flash fault
  // "X" becomes "X; ledger NAME: the run was not recorded: Y"; with no earlier cause the text
  // starts at "ledger". The adapter's outcome itself does not change.
  turn.Last().cause += (turn.Last().cause.empty() ? "" : "; ") + std::string(RUN_LEDGER_PREFIX) + ledger.Name() +
                       ": the run was not recorded: " + cause;
}

Outcome EndSpiRun(AdapterTurn& turn, const std::string& entry, const std::string& before, bool programmed,
                  const std::string& lastProgress, const SpiFlashFault& fault);

}  // namespace

Outcome ProgramSpiAt(AdapterTurn& turn, RunLedger* ledger) {
  CKD5510EfuseDlg& dialog = turn.Dialog();
  const RunTarget& target = turn.Target();
  const bool together = turn.Record().Together();
  // The line names the adapter as the list showed it when its turn came.
  const std::string entry = target.batch ? EntryText(dialog, target.position) : std::string();
  const std::string before = MacBefore(dialog, target.slot);
  AdapterClaim claim;
  // Only Busy turns the adapter away; any other claim result lets the run go on. The claim object
  // lives until the function returns, past both the flash and the ledger entry. This early return
  // leaves no ledger entry, as nothing was programmed.
  if (InSlotRange(target.slot) && claim.Take(target.slot) == ClaimResult::Busy) {
    const std::string line = DeviceLine(AdapterName(target.slot, before), RUN_ADAPTER_HELD);
    turn.Add(line);
    turn.Note(RunOutcome{target.slot, before, {}, RUN_OUTCOME_BUSY, line});
    turn.Last().reason = RUN_REASON_ADAPTER_HELD;
    return Outcome::Failed;
  }
  std::string lastProgress;
  SpiFlashFault fault;
  const ProgressLine progress = [&](std::string_view line) {
    // Copied into a string because the view is only lent for the call, while the text is needed
    // after the flash routine has returned.
    lastProgress = line;
    if (together) {
      // A job board row is a single line, so the line end is cut off: "Erase\r\n" would show as
      // "Erase".
      std::string phase(line);
      while (!phase.empty() && (phase.back() == '\n' || phase.back() == '\r')) phase.pop_back();
      dialog.Jobs().Phase(target.slot, phase);
    } else {
      // A new line may open a new phase, so the byte count of the one before must not stay on
      // show.
      dialog.Progress().Clear();
    }
    turn.Progress(line);
  };
  const ProgressBytes bytes = [&](uint64_t done, uint64_t total) {
    if (together) {
      dialog.Jobs().Bytes(target.slot, done, total);
    } else {
      dialog.Progress().Set(done, total);
    }
  };
  // These keep 0 and an empty text when the run ends before an image is loaded, and a failed run
  // is then recorded with them.
  uint64_t imageSize = 0;
  std::string digest;
  // The digest is taken from the very bytes handed over for programming, so the ledger entry does
  // not depend on reading the image file again.
  const ImageLoaded loaded = [&](const uint8_t* image, uint32_t length) {
    if (ledger == nullptr) return;
    imageSize = length;
    digest = Sha256Hex(image, length);
  };
  // An entry that resolved to no adapter must not index m_adapters. It counts as not programmed,
  // so it ends as a failure with its line, but gets no ledger entry.
  const int programmed = InSlotRange(target.slot)
                             ? ProgramSpiFlash(dialog.m_adapters[target.slot], &dialog.RunStop(), progress, bytes,
                                               &fault, loaded)
                             : 0;
  const Outcome outcome = EndSpiRun(turn, entry, before, programmed != 0, lastProgress, fault);
  // A stopped run is not entered in the ledger, neither as passed nor as failed.
  if (ledger != nullptr && InSlotRange(target.slot) && outcome != Outcome::Stopped) {
    RecordSpiRun(turn, *ledger, before, imageSize, digest, outcome == Outcome::Succeeded);
  }
  return outcome;
}

namespace {

// How the adapter's run ended, with its line and its record.
Outcome EndSpiRun(AdapterTurn& turn, const std::string& entry, const std::string& before, bool programmed,
                  const std::string& lastProgress, const SpiFlashFault& fault) {
  CKD5510EfuseDlg& dialog = turn.Dialog();
  const RunTarget& target = turn.Target();
  const bool together = turn.Record().Together();
  if (!together) dialog.Progress().Clear();
  // Looked at before the result, so a stop asked for during the flash gives "stopped" even if the
  // programming finished.
  if (dialog.RunStop().Requested()) {
    turn.Note(RunOutcome{target.slot, before, {}, RUN_OUTCOME_STOPPED, {}});
    return Outcome::Stopped;
  }
  if (!target.batch) {
    // A failure adds no line: the progress lines say how far it got.
    if (!programmed) {
      // With no line of its own, the entry takes the last progress line as its message; it is
      // empty if none came.
      turn.Note(RunOutcome{target.slot, before, {}, RUN_OUTCOME_FAIL, lastProgress});
      turn.Last().cause = DescribeSpiFlashFault(fault);
      return Outcome::Failed;
    }
    turn.Add(RUN_SELECTED_SUCCESS);
    turn.Note(RunOutcome{target.slot, before, {}, RUN_OUTCOME_PASS, RUN_SELECTED_SUCCESS});
    return Outcome::Succeeded;
  }
  if (!programmed) {
    const std::string line = DeviceLine(entry, RUN_PROGRAM_FAILED);
    turn.Add(line);
    turn.Note(RunOutcome{target.slot, before, {}, RUN_OUTCOME_FAIL, line});
    turn.Last().cause = DescribeSpiFlashFault(fault);
    return Outcome::Failed;
  }
  const std::string line = DeviceLine(entry, RUN_PROGRAM_SUCCESS);
  turn.Progress(line);
  turn.Note(RunOutcome{target.slot, before, {}, RUN_OUTCOME_PASS, line});
  return Outcome::Succeeded;
}

}  // namespace

}  // namespace kd5510
