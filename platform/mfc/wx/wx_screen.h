// The toolkit's side of the screen: every framework dialog shown as a
// DialogFrame, built up from the snapshots the framework publishes. A
// dialog publishes its controls before itself, so controls of a dialog not
// yet shown wait for it. Main thread only.
#pragma once

#include <map>
#include <vector>

#include "platform/mfc/backend.h"
#include "platform/mfc/wx/dialog_frame.h"
#include "platform/mfc/wx/window_trace.h"

namespace kd5510::mfc::wx {

class WxScreen {
 public:
  explicit WxScreen(WindowTrace& trace) : trace_(trace) {}
  ~WxScreen();
  WxScreen(const WxScreen&) = delete;
  WxScreen& operator=(const WxScreen&) = delete;

  void Changed(const WindowSnapshot& window);
  void Destroyed(HWND hwnd);
  int MessageBox(const MessageBoxRecord& box);

 private:
  DialogFrame* FrameOf(HWND hwnd) const;

  WindowTrace& trace_;
  std::map<HWND, DialogFrame*> dialogs_;  // frames are the toolkit's; destroyed through it
  std::map<HWND, std::vector<WindowSnapshot>> waiting_;  // controls by dialog, in order
};

}  // namespace kd5510::mfc::wx
