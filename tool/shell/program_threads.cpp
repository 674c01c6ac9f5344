#include "tool/shell/program_threads.h"

#include <functional>
#include <string>
#include <string_view>

#include "tool/efuse/adapter_device.h"
#include "tool/operations/program_efuse.h"
#include "tool/operations/spi_flash.h"
#include "tool/shell/dialog_ids.h"
#include "tool/shell/efuse_dlg.h"
#include "tool/shell/log_file.h"
#include "tool/shell/result_picture.h"
#include "tool/shell/run_texts.h"

namespace kd5510 {

namespace {

constexpr UINT RUN_EXIT_CODE = 0;

enum class Outcome { Succeeded, Failed, Stopped };

// One adapter of a run.
struct RunTarget {
  int slot;      // NO_ADAPTER when its entry resolved to none
  bool batch;    // chosen through "Select All": every line names the adapter
  int position;  // its device-list position, in a batch
};

using ProgramTarget = std::function<Outcome(const RunTarget&)>;

// Hands `program` the selected adapter, or every listed one in list order
// for "Select All", until one does not succeed; that one's outcome is the
// run's. With no adapter selected the message text says so and the run fails.
Outcome ForEachChosenAdapter(CKD5510EfuseDlg& dialog, const ProgramTarget& program) {
  const int selected = dialog.GetSelectedAdapter();
  if (selected == NO_ADAPTER) {
    dialog.m_message = RUN_NO_DEVICE;
    return Outcome::Failed;
  }
  if (selected != ALL_ADAPTERS) return program(RunTarget{selected, false, 0});
  // The count is read again after each adapter, as the list may change.
  for (int position = 1; position < dialog.m_deviceList.GetCount(); ++position) {
    const Outcome outcome = program(RunTarget{dialog.SlotOfListEntry(position), true, position});
    if (outcome != Outcome::Succeeded) return outcome;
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

// No request is ever made for an entry that resolved to no adapter: it fails.
Outcome ProgramEfuseAt(CKD5510EfuseDlg& dialog, const RunTarget& target) {
  const std::string before = MacBefore(dialog, target.slot);
  const int programmed =
      InSlotRange(target.slot)
          ? ProgramEfuse(dialog.m_adapters[target.slot], dialog.SettingsFields().wanted, &dialog.RunStop())
          : 0;
  // A success is recorded even when a stop came meanwhile: its address is burned.
  if (!programmed && dialog.RunStop().Requested()) {
    RecordOutcome(dialog, target.slot, before, {}, RUN_OUTCOME_STOPPED, {});
    return Outcome::Stopped;
  }

  const std::string burned = dialog.mac.str();
  if (!programmed) {
    const CString line = DeviceLine(burned, RUN_PROGRAM_FAILED);
    dialog.m_message += line;
    RecordOutcome(dialog, target.slot, before, {}, RUN_OUTCOME_FAIL, line.str());
    WriteLog(burned, 0);
    return Outcome::Failed;
  }
  const CString line = target.batch ? DeviceLine(burned, RUN_PROGRAM_SUCCESS)
                                    : CString(burned + RUN_SELECTED_SUCCESS);
  dialog.m_message += line;
  RecordOutcome(dialog, target.slot, before, burned, RUN_OUTCOME_PASS, line.str());
  // The burned address is handed to no other adapter: the next one is on
  // disk before the success is logged, so a run that is ended from outside
  // (or a tool that dies) after this point continues behind it.
  dialog.mac = CountUpMac(burned);
  dialog.SaveSettings();
  WriteLog(burned, 1);
  return Outcome::Succeeded;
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
  std::string lastProgress;
  const int programmed =
      InSlotRange(target.slot)
          ? ProgramSpiFlash(dialog.m_adapters[target.slot], &dialog.RunStop(),
                            [&dialog, &lastProgress](std::string_view line) {
                              lastProgress = line;
                              ShowProgress(dialog, line);
                            })
          : 0;
  if (dialog.RunStop().Requested()) {
    RecordOutcome(dialog, target.slot, before, {}, RUN_OUTCOME_STOPPED, {});
    return Outcome::Stopped;
  }
  if (!target.batch) {
    // A failure adds no line: the progress lines say how far it got.
    if (!programmed) {
      RecordOutcome(dialog, target.slot, before, {}, RUN_OUTCOME_FAIL, lastProgress);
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
  const Outcome outcome =
      ForEachChosenAdapter(dialog, [&dialog](const RunTarget& target) { return ProgramEfuseAt(dialog, target); });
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
