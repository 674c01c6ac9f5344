// The tool's dialog on the headless screen, started the way the application
// starts it: the settings loaded from .\MPConf.ini and the adapters
// searched. The commands then work it the way an operator would.
#pragma once

#include "platform/mfc/headless/headless_session.h"
#include "tool/shell/efuse_dlg.h"

namespace kd5510 {

class OperatorSession {
 public:
  // Shows the dialog and waits until its start-up is done.
  OperatorSession();
  // Ends the dialog without its close logic (a command that changed
  // nothing has nothing to save or wait for), then lets its adapter
  // handles go with it.
  ~OperatorSession() = default;
  OperatorSession(const OperatorSession&) = delete;
  OperatorSession& operator=(const OperatorSession&) = delete;

  // False when the dialog never came up.
  bool Started() const { return started_; }
  mfc::DialogDriver& Driver() { return session_.Driver(); }
  // For what the screen does not show, such as the slot behind an entry.
  // Read it only while the dialog thread is idle.
  const CKD5510EfuseDlg& Dialog() const { return dialog_; }
  // For the run's settings that have no control. Set them only while the
  // dialog thread is idle and no run is going.
  CKD5510EfuseDlg& Dialog() { return dialog_; }

 private:
  // Declared before the session, so the dialog thread ends before the
  // dialog object goes.
  CKD5510EfuseDlg dialog_;
  mfc::HeadlessSession session_;
  bool started_ = false;
};

}  // namespace kd5510
