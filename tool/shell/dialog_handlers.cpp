// The dialog's handlers: "Program" and the worker's lifecycle, Save CFG,
// the mode buttons, Dump, Exit with its one-second grace for a run, the
// search on device change, and the icon while minimized.
#include <chrono>

#include "common/device_dir.h"
#include "platform/mfc/afx_gdi.h"
#include "tool/efuse/hex_text.h"
#include "tool/shell/dialog_ids.h"
#include "tool/shell/dialog_texts.h"
#include "tool/shell/dump_selected.h"
#include "tool/shell/efuse_dlg.h"
#include "tool/shell/program_threads.h"
#include "tool/shell/settings_lock.h"

namespace kd5510 {

namespace {

// The commands held off while a run is active, so that the run keeps its
// handles, fields and device list until it ends.
constexpr int kHeldCommands[] = {IDC_SEARCH, IDC_DUMP, IDC_SAVE_CFG, IDC_MODE_EFUSE, IDC_MODE_SPI};

}  // namespace

BEGIN_MESSAGE_MAP(CKD5510EfuseDlg, CDialog)
  ON_WM_PAINT()
  ON_WM_QUERYDRAGICON()
  ON_BN_CLICKED(IDC_PROGRAM, &CKD5510EfuseDlg::OnProgram)
  ON_BN_CLICKED(IDC_SEARCH, &CKD5510EfuseDlg::SearchAdapters)
  ON_BN_CLICKED(IDC_SAVE_CFG, &CKD5510EfuseDlg::OnSaveCfg)
  ON_BN_CLICKED(IDC_DUMP, &CKD5510EfuseDlg::OnDump)
  ON_BN_CLICKED(IDC_EXIT, &CKD5510EfuseDlg::OnExit)
  ON_WM_CLOSE()
  ON_WM_TIMER()
  ON_CONTROL_RANGE(BN_CLICKED, IDC_MODE_EFUSE, IDC_MODE_SPI, &CKD5510EfuseDlg::OnModeButton)
  ON_MESSAGE(WM_RUN_ENDED, &CKD5510EfuseDlg::OnRunEnded)
END_MESSAGE_MAP()

DialogState CKD5510EfuseDlg::State() const {
  if (m_closed) return DialogState::Closed;
  if (m_exitTimer) return DialogState::Waiting;
  return WorkerRunning() ? DialogState::Running : DialogState::Idle;
}

bool CKD5510EfuseDlg::WorkerRunning() const {
  if (m_worker == nullptr) return false;
  DWORD code = 0;
  return GetExitCodeThread(m_worker->m_hThread, &code) && code == STILL_ACTIVE;
}

UINT CKD5510EfuseDlg::RunWorker(LPVOID param) {
  auto* dialog = static_cast<CKD5510EfuseDlg*>(param);
  // Both were set before the thread was resumed and stay until the dialog
  // has waited for this thread.
  const UINT runId = dialog->m_runId;
  const UINT code = dialog->m_runBody(param);
  ::PostMessage(dialog->m_hWnd, WM_RUN_ENDED, runId, 0);
  return code;
}

void CKD5510EfuseDlg::DisposeWorker() {
  if (m_worker != nullptr) {
    if (WorkerRunning()) {
      // Never kill a thread: the run stops before its next request.
      m_runStop.Request();
      MsgWaitForSingleObject(m_worker->m_hThread, INFINITE);
    }
    delete m_worker;
    m_worker = nullptr;
  }
  ReleaseCommands();
}

void CKD5510EfuseDlg::HoldCommands() {
  for (size_t k = 0; k < std::size(kHeldCommands); ++k) {
    CWnd* control = GetDlgItem(kHeldCommands[k]);
    m_heldEnabled[k] = control != nullptr && control->IsWindowEnabled();
    if (control != nullptr) control->EnableWindow(FALSE);
  }
  m_runHeld = true;
}

void CKD5510EfuseDlg::ReleaseCommands() {
  if (!m_runHeld) return;
  m_runHeld = false;
  // Nothing could change these while they were held, so they go back to
  // what the mode and the last search had made them.
  for (size_t k = 0; k < std::size(kHeldCommands); ++k) {
    if (CWnd* control = GetDlgItem(kHeldCommands[k])) control->EnableWindow(m_heldEnabled[k]);
  }
  if (m_searchDeferred) {
    m_searchDeferred = false;
    SearchAdapters();
  }
}

LRESULT CKD5510EfuseDlg::OnRunEnded(WPARAM runId, LPARAM) {
  // A run that was stopped and waited for has been released already.
  if (static_cast<UINT>(runId) == m_runId) ReleaseCommands();
  return 0;
}

void CKD5510EfuseDlg::OnProgram() {
  DisposeWorker();
  UpdateData(TRUE);  // goes on with the fields as far as the copy got
  if (EqualIgnoringCase(vid.str(), REFUSED_VENDOR_ID)) {
    AfxMessageBox(WRONG_VENDOR_ID_TEXT, MB_OK);
    return;
  }
  if (EqualIgnoringCase(pid.str(), REFUSED_PRODUCT_ID)) {
    AfxMessageBox(WRONG_PRODUCT_ID_TEXT, MB_OK);
    return;
  }
  // The settings a deferred mode click owes are saved now that a run starts.
  if (m_owedSave) {
    const DIALOG_SETTINGS owed = *m_owedSave;
    m_owedSave.reset();
    if (!SaveHeld(owed)) return;
  }
  CWnd* program = GetDlgItem(IDC_PROGRAM);
  if (program != nullptr) program->EnableWindow(FALSE);
  HoldCommands();

  m_runStop.Clear();
  m_runBody = bmpspi != 0 ? SpiProgramThread : EfuseProgramThread;
  ++m_runId;
  m_worker = AfxBeginThread(RunWorker, this, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
  if (m_worker == nullptr) {
    ReleaseCommands();
    if (program != nullptr) program->EnableWindow(TRUE);
    return;
  }
  // The dialog deletes the thread object; the thread runs only from here.
  m_worker->m_bAutoDelete = FALSE;
  m_worker->ResumeThread();
}

// Saves under the settings lock, waiting briefly for a run that holds it.
// Without a lock file to be had (a directory not writable) the save goes
// ahead and fails as it would have.
bool CKD5510EfuseDlg::SaveHeld(const DIALOG_SETTINGS& asked) {
  SettingsLock lock;
  NoteHeldBy(HeldBy::Nothing);
  if (lock.Acquire(std::chrono::milliseconds(SETTINGS_SAVE_WAIT_MS)) == SettingsHold::Busy) {
    NoteHeldBy(HeldBy::SettingsFile);
    AfxMessageBox((SettingsFilePath() + SETTINGS_HELD_TEXT).c_str(), MB_OK);
    return false;
  }
  // Read, change, write under the lock: another process's run may have
  // moved the counter on since this dialog read it. An address the operator
  // left as it was follows the file, so a save never winds the counter back.
  DIALOG_SETTINGS fields = asked;
  const std::string readBefore = m_macOnFile;
  FollowSavedMac();
  if (asked.wanted.mac == readBefore && m_macOnFile != readBefore) {
    fields.wanted.mac = m_macOnFile;
    SetDlgItemText(IDC_MAC, mac);
  }
  if (kd5510::SaveSettings(fields)) m_macOnFile = fields.wanted.mac;
  return true;
}

bool CKD5510EfuseDlg::SaveOrDefer(const DIALOG_SETTINGS& fields) {
  if (!m_deferSaves) return SaveHeld(fields);
  m_owedSave = fields;
  return true;
}

void CKD5510EfuseDlg::OnSaveCfg() {
  UpdateData(TRUE);
  SaveOrDefer(SettingsFields());
}

void CKD5510EfuseDlg::OnDump() { DumpSelectedAdapter(*this); }

void CKD5510EfuseDlg::OnModeButton(UINT) {
  UpdateData(TRUE);
  EnableByMode();
  SaveOrDefer(SettingsFields());
}

void CKD5510EfuseDlg::OnExit() {
  if (WorkerRunning()) {
    SetTimer(EXIT_TIMER_ID, m_exitTimerPeriodMs);
    m_exitTimer = true;
    return;
  }
  DisposeWorker();
  CloseDialog();
}

void CKD5510EfuseDlg::OnClose() { OnExit(); }

void CKD5510EfuseDlg::OnCancel() { OnExit(); }

void CKD5510EfuseDlg::OnTimer(UINT_PTR) {
  DisposeWorker();
  CloseDialog();
}

void CKD5510EfuseDlg::CloseDialog() {
  if (!UpdateData(TRUE)) return;
  m_closed = true;
  EndDialog(IDOK);
}

LRESULT CKD5510EfuseDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DEVICECHANGE) {
    // A search now would close the handles a run is using.
    if (m_runHeld) {
      m_searchDeferred = true;
    } else {
      SearchAdapters();
    }
  }
  return CDialog::WindowProc(message, wParam, lParam);
}

void CKD5510EfuseDlg::OnPaint() {
  if (!IsIconic()) {
    CDialog::OnPaint();
    return;
  }
  CPaintDC dc(this);
  SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
  const int cxIcon = GetSystemMetrics(SM_CXICON);
  const int cyIcon = GetSystemMetrics(SM_CYICON);
  CRect rect;
  GetClientRect(&rect);
  dc.DrawIcon((rect.Width() - cxIcon + 1) / 2, (rect.Height() - cyIcon + 1) / 2, m_hIcon);
}

HCURSOR CKD5510EfuseDlg::OnQueryDragIcon() { return static_cast<HCURSOR>(m_hIcon); }

void CKD5510EfuseDlg::StartDeviceWatcher() {
  if (!m_watchDevices) return;
  m_deviceWatcher = std::make_unique<mfc::DeviceDirWatcher>(DeviceDirectory(), CONTROL_DEVICE_PREFIX);
  // Without a watcher the operator still has "Search".
  if (!m_deviceWatcher->Start(m_hWnd, nullptr)) m_deviceWatcher.reset();
}

}  // namespace kd5510
