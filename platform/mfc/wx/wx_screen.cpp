/*
 * Keeps one frame per top-level window and routes each snapshot by its parent. No parent means a
 * dialog, whose first snapshot creates the frame and feeds it the controls held in waiting_. A
 * control goes to its dialog's frame, or into waiting_ until that frame exists.
 */
#include "platform/mfc/wx/wx_screen.h"

#include "platform/mfc/wx/modal_box.h"

namespace kd5510::mfc::wx {

WxScreen::~WxScreen() {
  for (auto& [hwnd, frame] : dialogs_) frame->Destroy();
}

DialogFrame* WxScreen::FrameOf(HWND hwnd) const {
  auto it = dialogs_.find(hwnd);
  if (it != dialogs_.end()) return it->second;
  // Not a dialog itself, so look for the frame that holds it as a control.
  for (const auto& [dialog, frame] : dialogs_) {
    if (frame->HasControl(hwnd)) return frame;
  }
  return nullptr;
}

void WxScreen::Changed(const WindowSnapshot& window) {
  if (window.parent == nullptr) {
    auto it = dialogs_.find(window.hwnd);
    if (it == dialogs_.end()) {
      auto* frame = new DialogFrame(window, trace_);
      it = dialogs_.emplace(window.hwnd, frame).first;
      for (const WindowSnapshot& control : waiting_[window.hwnd]) frame->ApplyControl(control);
      waiting_.erase(window.hwnd);
    }
    it->second->Apply(window);
    return;
  }
  auto it = dialogs_.find(window.parent);
  if (it != dialogs_.end()) {
    it->second->ApplyControl(window);
    return;
  }
  std::vector<WindowSnapshot>& waiting = waiting_[window.parent];
  // A repeated snapshot overwrites the earlier one in place, so each control waits once and keeps
  // its position.
  for (WindowSnapshot& known : waiting) {
    if (known.hwnd == window.hwnd) {
      known = window;
      return;
    }
  }
  waiting.push_back(window);
}

void WxScreen::Destroyed(HWND hwnd) {
  auto it = dialogs_.find(hwnd);
  if (it != dialogs_.end()) {
    it->second->Destroy();
    dialogs_.erase(it);
    waiting_.erase(hwnd);
    return;
  }
  for (auto& [dialog, frame] : dialogs_) {
    if (frame->HasControl(hwnd)) frame->RemoveControl(hwnd);
  }
  for (auto& [dialog, controls] : waiting_) {
    // A control destroyed before its dialog appears must not be built with it.
    std::erase_if(controls, [hwnd](const WindowSnapshot& c) { return c.hwnd == hwnd; });
  }
}

int WxScreen::MessageBox(const MessageBoxRecord& box) {
  // Owned by the dialog, or by nothing when the owner is not ours.
  return ShowModalBox(FrameOf(box.owner), box, trace_);
}

}  // namespace kd5510::mfc::wx
