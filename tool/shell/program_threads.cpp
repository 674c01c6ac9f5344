#include "tool/shell/program_threads.h"

#include "tool/shell/adapter_turn.h"
#include "tool/shell/chosen_adapters.h"
#include "tool/shell/dialog_ids.h"
#include "tool/shell/efuse_dlg.h"
#include "tool/shell/efuse_turn.h"
#include "tool/shell/result_picture.h"
#include "tool/shell/run_texts.h"
#include "tool/shell/settings_lock.h"
#include "tool/shell/spi_turn.h"

namespace kd5510 {

namespace {

constexpr UINT RUN_EXIT_CODE = 0;

// What a job board row shows as an adapter of each kind of run begins.
constexpr char JOB_PHASE_EFUSE[] = "Burning the efuse";
constexpr char JOB_PHASE_SPI[] = "Starting";

void EnableProgram(CKD5510EfuseDlg& dialog) {
  if (CWnd* program = dialog.GetDlgItem(IDC_PROGRAM)) program->EnableWindow(TRUE);
}

// The ledger the settings name, opened for the run. A ledger that cannot be
// had ends the run before any adapter is touched, its cause in the message
// text; one that is busy or cannot be reached is held, as a settings file
// another run holds is.
bool OpenRunLedger(CKD5510EfuseDlg& dialog, RunLedger& ledger) {
  const std::string& url = dialog.runLedger.empty() ? dialog.ledger : dialog.runLedger;
  if (url.empty()) return true;
  std::string cause;
  const LedgerStatus opened = ledger.Open(url, dialog.station, cause);
  if (opened == LedgerStatus::Ok) return true;
  if (opened == LedgerStatus::Busy || opened == LedgerStatus::Unreachable) dialog.NoteHeldBy(HeldBy::Ledger);
  dialog.m_message = CString(RUN_LEDGER_PREFIX + ledger.Name() + ": " + cause + RUN_LEDGER_NOT_OPEN);
  dialog.SetDlgItemText(IDC_MESSAGE, dialog.m_message);
  EnableProgram(dialog);
  ShowResultPicture(dialog, 0);
  return false;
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
  RunRecord record(dialog, RunsTogether(dialog));
  EfuseRunBook book(dialog, record.Together());
  if (!OpenRunLedger(dialog, book.ledger)) return RUN_EXIT_CODE;
  book.addresses.LoadLog();
  const Outcome outcome = ForEachChosenAdapter(
      record, [&book](AdapterTurn& turn) { return ProgramEfuseAt(turn, book); }, JOB_PHASE_EFUSE);
  // Asked to stop after the last adapter was recorded: its save stays, the
  // rest of the end is not shown. With a ledger the file's MAC only shows
  // the last address used, which a stop does not make less true.
  if (outcome == Outcome::Stopped || dialog.RunStop().Requested()) {
    if (book.ledger.IsOpen()) dialog.SaveSettings();
    return RUN_EXIT_CODE;
  }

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
  dialog.NoteHeldBy(HeldBy::Nothing);
  RunLedger ledger;
  if (!OpenRunLedger(dialog, ledger)) return RUN_EXIT_CODE;
  RunRecord record(dialog, RunsTogether(dialog));
  const Outcome outcome = ForEachChosenAdapter(
      record, [&ledger](AdapterTurn& turn) { return ProgramSpiAt(turn, ledger.IsOpen() ? &ledger : nullptr); },
      JOB_PHASE_SPI);
  if (outcome == Outcome::Stopped || dialog.RunStop().Requested()) return RUN_EXIT_CODE;

  dialog.SetDlgItemText(IDC_MESSAGE, dialog.m_message);
  EnableProgram(dialog);
  ShowResultPicture(dialog, outcome == Outcome::Succeeded ? 1 : 0);
  return RUN_EXIT_CODE;
}

}  // namespace kd5510
