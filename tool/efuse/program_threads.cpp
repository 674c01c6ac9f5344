#include "tool/efuse/program_threads.h"

#include <string>

#include "tool/efuse/messages.h"
#include "tool/efuse/program_efuse.h"
#include "tool/efuse/result_picture.h"
#include "tool/efuse/run_stop.h"
#include "tool/efuse/spi_flash.h"
#include "tool/shell/adapter_device.h"
#include "tool/shell/dialog_ids.h"
#include "tool/shell/efuse_dlg.h"
#include "tool/shell/log_file.h"

namespace kd5510 {

namespace {

constexpr UINT RUN_EXIT_CODE = 0;

enum class Outcome { Succeeded, Failed, Stopped };

enum class Report {
  Batch,     // "Select All": every line names the adapter
  Selected,  // one selected adapter
};

// "Dev:", the adapter's name, the outcome.
CString DeviceLine(const std::string& name, const char* outcome) {
  return CString(std::string(RUN_DEVICE_PREFIX) + name + outcome);
}

// The adapter at `slot`, or a failed one when the entry resolved to none:
// no request is ever made for such an entry.
Outcome ProgramEfuseAt(CKD5510EfuseDlg& dialog, int slot, Report report) {
  const int programmed = slot == NO_ADAPTER ? 0 : ProgramEfuse(dialog, slot);
  // A success is recorded even when a stop came meanwhile: its address is burned.
  if (!programmed && RunStopRequested(dialog)) return Outcome::Stopped;

  const std::string burned = dialog.mac.str();
  if (!programmed) {
    dialog.m_message += DeviceLine(burned, RUN_PROGRAM_FAILED);
    WriteLog(burned, 0);
    return Outcome::Failed;
  }
  if (report == Report::Batch) {
    dialog.m_message += DeviceLine(burned, RUN_PROGRAM_SUCCESS);
  } else {
    dialog.m_message += CString(burned + RUN_SELECTED_SUCCESS);
  }
  // The burned address is handed to no other adapter: the next one is on
  // disk before the success is logged, so a run that is ended from outside
  // (or a tool that dies) after this point continues behind it.
  dialog.mac = CountUpMac(burned);
  dialog.SaveSettings();
  WriteLog(burned, 1);
  return Outcome::Succeeded;
}

Outcome ProgramSpiAt(CKD5510EfuseDlg& dialog, int slot) {
  const int programmed = slot == NO_ADAPTER ? 0 : ProgramSpiFlash(dialog, slot);
  if (RunStopRequested(dialog)) return Outcome::Stopped;
  return programmed ? Outcome::Succeeded : Outcome::Failed;
}

std::string EntryText(const CKD5510EfuseDlg& dialog, int position) {
  CString text;
  dialog.m_deviceList.GetLBText(position, text);
  return text.str();
}

void EnableProgram(CKD5510EfuseDlg& dialog) {
  if (CWnd* program = dialog.GetDlgItem(IDC_PROGRAM)) program->EnableWindow(TRUE);
}

}  // namespace

UINT EfuseProgramThread(LPVOID param) {
  CKD5510EfuseDlg& dialog = *static_cast<CKD5510EfuseDlg*>(param);
  int ok = 1;
  dialog.m_message.Empty();

  const int selected = dialog.GetSelectedAdapter();
  if (selected == NO_ADAPTER) {
    dialog.m_message = RUN_NO_DEVICE;
    ok = 0;
  } else if (selected == ALL_ADAPTERS) {
    // The count is read again after each adapter, as the list may change.
    for (int position = 1; position < dialog.m_deviceList.GetCount(); ++position) {
      const Outcome outcome =
          ProgramEfuseAt(dialog, dialog.SlotOfListEntry(position), Report::Batch);
      if (outcome == Outcome::Stopped) return RUN_EXIT_CODE;
      if (outcome == Outcome::Failed) {
        ok = 0;
        break;
      }
    }
  } else {
    const Outcome outcome = ProgramEfuseAt(dialog, selected, Report::Selected);
    if (outcome == Outcome::Stopped) return RUN_EXIT_CODE;
    if (outcome == Outcome::Failed) ok = 0;
  }
  // Asked to stop after the last adapter was recorded: its save stays, the
  // rest of the end is not shown.
  if (RunStopRequested(dialog)) return RUN_EXIT_CODE;

  dialog.SaveSettings();
  dialog.SetDlgItemText(IDC_MESSAGE, dialog.m_message);
  dialog.SetDlgItemText(IDC_MAC, dialog.mac);
  EnableProgram(dialog);
  ShowResultPicture(dialog, ok);
  return RUN_EXIT_CODE;
}

UINT SpiProgramThread(LPVOID param) {
  CKD5510EfuseDlg& dialog = *static_cast<CKD5510EfuseDlg*>(param);
  int ok = 1;
  dialog.m_message.Empty();

  const int selected = dialog.GetSelectedAdapter();
  if (selected == NO_ADAPTER) {
    dialog.m_message = RUN_NO_DEVICE;
    ok = 0;
  } else if (selected == ALL_ADAPTERS) {
    for (int position = 1; position < dialog.m_deviceList.GetCount(); ++position) {
      const std::string entry = EntryText(dialog, position);
      const Outcome outcome = ProgramSpiAt(dialog, dialog.SlotOfListEntry(position));
      if (outcome == Outcome::Stopped) return RUN_EXIT_CODE;
      if (outcome == Outcome::Failed) {
        dialog.m_message += DeviceLine(entry, RUN_PROGRAM_FAILED);
        ok = 0;
        break;
      }
      dialog.m_message += DeviceLine(entry, RUN_PROGRAM_SUCCESS);
      dialog.SetDlgItemText(IDC_MESSAGE, dialog.m_message);
    }
  } else {
    const Outcome outcome = ProgramSpiAt(dialog, selected);
    if (outcome == Outcome::Stopped) return RUN_EXIT_CODE;
    // A failure adds no line: the progress lines say how far it got.
    if (outcome == Outcome::Succeeded) {
      dialog.m_message += RUN_SELECTED_SUCCESS;
    } else {
      ok = 0;
    }
  }
  if (RunStopRequested(dialog)) return RUN_EXIT_CODE;

  dialog.SetDlgItemText(IDC_MESSAGE, dialog.m_message);
  EnableProgram(dialog);
  ShowResultPicture(dialog, ok);
  return RUN_EXIT_CODE;
}

}  // namespace kd5510
