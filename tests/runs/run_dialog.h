// The tool's dialog on a headless screen with a programming run's body
// started the way "Program" starts it: "Program" disabled, the stop request
// cleared, the worker created suspended, kept and resumed. Every text
// the message area shows is recorded in order, so a test can see what the
// operator saw while the run went on, not only at its end.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/mfc/backend.h"
#include "platform/mfc/headless/headless_session.h"
#include "tool/shell/dialog_ids.h"
#include "tool/shell/efuse_dlg.h"

namespace kd5510::testing {

constexpr DWORD kRunWaitMs = 120000;

// Passes everything on to the session's screen and keeps each new text of
// the message area.
class MessageRecorder : public mfc::Backend {
 public:
  void SetInner(mfc::Backend* inner) { inner_ = inner; }
  void WindowChanged(const mfc::WindowSnapshot& window) override {
    if (window.parent != nullptr && window.id == IDC_MESSAGE) {
      std::lock_guard lock(mutex_);
      if (texts_.empty() || texts_.back() != window.text) texts_.push_back(window.text);
    }
    inner_->WindowChanged(window);
  }
  void WindowDestroyed(HWND hwnd) override { inner_->WindowDestroyed(hwnd); }
  int ShowMessageBox(const mfc::MessageBoxRecord& box) override {
    return inner_->ShowMessageBox(box);
  }
  std::vector<std::string> Texts() {
    std::lock_guard lock(mutex_);
    return texts_;
  }

 private:
  mfc::Backend* inner_ = nullptr;
  std::mutex mutex_;
  std::vector<std::string> texts_;
};

struct RunDialog {
  // `setup` may set fields before the dialog starts (it then loads the
  // settings file and searches, as at start-up).
  explicit RunDialog(const std::function<void(CKD5510EfuseDlg&)>& setup = {}) {
    recorder.SetInner(&session.Backend());
    mfc::InstallBackend(&recorder);
    if (setup) setup(dlg);
    session.Start([this] { return static_cast<int>(dlg.DoModal()); });
    shown = session.Driver().WaitForDialog() && session.Driver().WaitIdle();
  }
  // A run still going is asked to stop and waited for: threads are never
  // ended from outside.
  ~RunDialog() {
    if (worker != nullptr) {
      dlg.RunStop().Request();
      EXPECT_EQ(WaitForSingleObject(worker->m_hThread, kRunWaitMs), WAIT_OBJECT_0);
      delete worker;
    }
  }
  RunDialog(const RunDialog&) = delete;
  RunDialog& operator=(const RunDialog&) = delete;

  mfc::DialogDriver& driver() { return session.Driver(); }

  void Start(AFX_THREADPROC body) {
    if (CWnd* program = dlg.GetDlgItem(IDC_PROGRAM)) program->EnableWindow(FALSE);
    dlg.RunStop().Clear();
    worker = AfxBeginThread(body, &dlg, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    ASSERT_NE(worker, nullptr);
    worker->m_bAutoDelete = FALSE;
    worker->ResumeThread();
  }
  // Waits for the run's thread to end and the dialog to settle; its exit code.
  DWORD Finish() {
    EXPECT_EQ(WaitForSingleObject(worker->m_hThread, kRunWaitMs), WAIT_OBJECT_0);
    DWORD code = STILL_ACTIVE;
    GetExitCodeThread(worker->m_hThread, &code);
    EXPECT_TRUE(driver().WaitIdle());
    return code;
  }
  // Starts a run, waits for it and gives back what the message area shows.
  std::string Run(AFX_THREADPROC body) {
    Start(body);
    EXPECT_EQ(Finish(), 0u);
    return driver().Text(IDC_MESSAGE).value_or("<no message area>");
  }
  // The resource number of the picture shown, 0 for none.
  UINT Picture() {
    const auto picture = driver().Picture(IDC_RESULT_PICTURE);
    return picture ? picture->resourceId : 0;
  }

  CKD5510EfuseDlg dlg;
  MessageRecorder recorder;  // outlives the session, which restores the backend before it
  mfc::HeadlessSession session;
  CWinThread* worker = nullptr;
  bool shown = false;
};

}  // namespace kd5510::testing
