// The tool's dialog running on a headless session's dialog thread, started
// as the application starts it (settings loaded, adapters searched).
#pragma once

#include <functional>

#include "platform/mfc/headless/headless_session.h"
#include "tool/shell/efuse_dlg.h"

namespace kd5510::testing {

struct RunningEfuseDialog {
  // `setup` may set fields before the dialog starts.
  explicit RunningEfuseDialog(const std::function<void(CKD5510EfuseDlg&)>& setup = {}) {
    if (setup) setup(dlg);
    session.Start([this] { return static_cast<int>(dlg.DoModal()); });
    shown = session.Driver().WaitForDialog() && session.Driver().WaitIdle();
  }

  mfc::DialogDriver& driver() { return session.Driver(); }

  // Declared before the session, so the dialog thread ends before the
  // dialog object goes.
  CKD5510EfuseDlg dlg;
  mfc::HeadlessSession session;
  bool shown = false;
};

}  // namespace kd5510::testing
