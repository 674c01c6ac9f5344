// The windowed backend: the framework's dialog thread tells it of every
// change, and it carries each one to the toolkit's main thread, where the
// screen shows it. Message boxes are shown there too; the asking thread
// waits for the operator's answer, serving the calls other threads send
// to its windows meanwhile, as a modal box's loop would.
#pragma once

#include <atomic>

#include "platform/mfc/backend.h"
#include "platform/mfc/wx/window_trace.h"
#include "platform/mfc/wx/wx_screen.h"

namespace kd5510::mfc::wx {

class WxBackend : public Backend {
 public:
  // Made on the main thread once the toolkit runs; lives until it ended.
  WxBackend();

  void WindowChanged(const WindowSnapshot& window) override;
  void WindowDestroyed(HWND hwnd) override;
  int ShowMessageBox(const MessageBoxRecord& box) override;

  // Main thread, when its loop is over: later boxes answer with their
  // first button at once, later changes are dropped.
  void Close();

 private:
  WindowTrace trace_;
  WxScreen screen_;  // main thread only
  std::atomic<bool> closed_{false};
};

}  // namespace kd5510::mfc::wx
