// The test dialog running on a headless session's dialog thread.
#pragma once

#include <functional>

#include "platform/mfc/headless/headless_session.h"
#include "tests/mfc/test_dialog.h"

namespace mfc_test {

// The application object of the test programs.
class CTestApp : public CWinApp {
 public:
  CTestApp() : CWinApp("KDTest") {}
  std::atomic<int> appCommands{0};
  std::atomic<DWORD> appCommandThread{0};
  afx_msg void OnAppCommand();

  DECLARE_MESSAGE_MAP()
};

constexpr UINT kAppCommand = 0x8123;
extern CTestApp theTestApp;

struct RunningDialog {
  explicit RunningDialog(const std::function<void(CTestDlg&)>& setup = {}) {
    kd5510::mfc::ResourceRegistry::Instance().AddDialog(kTestDialogId, MakeTestTemplate());
    if (setup) setup(dlg);
    session.Start([this] { return static_cast<int>(dlg.DoModal()); });
    shown = session.Driver().WaitForDialog();
  }

  kd5510::mfc::DialogDriver& driver() { return session.Driver(); }
  int Finish() { return session.Join(); }

  // Declared before the session, so the session (and the dialog thread)
  // ends before the dialog object goes.
  CTestDlg dlg;
  kd5510::mfc::HeadlessSession session;
  bool shown = false;
};

}  // namespace mfc_test
