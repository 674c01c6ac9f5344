// One framework dialog as a top-level window: its client area sized from
// the template through the dialog font's base units, its caption and
// icons, its controls placed where the template puts them. Keys the dialog
// takes as its own (Enter, Escape) and the close box go to the framework,
// whichever control has the focus and also when none has it (the focused
// one was disabled), but not while a drop-down list is open: that list
// takes them;
// everything else the toolkit handles (tab moves the focus in creation
// order, which is the template's). Main thread only.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/timer.h>

#include "platform/mfc/backend.h"
#include "platform/mfc/wx/control_view.h"
#include "platform/mfc/wx/window_trace.h"

namespace kd5510::mfc::wx {

class DialogFrame : public wxFrame {
 public:
  DialogFrame(const WindowSnapshot& dialog, WindowTrace& trace);

  HWND Handle() const { return hwnd_; }
  void Apply(const WindowSnapshot& dialog);
  void ApplyControl(const WindowSnapshot& control);
  bool HasControl(HWND control) const { return controls_.count(control) != 0; }
  void RemoveControl(HWND control);

  // Dialog units to pixels, edge by edge, with this dialog's base units.
  wxRect ToPixels(short x, short y, short cx, short cy) const;

 private:
  void OnClose(wxCloseEvent& event);
  void OnCharHook(wxKeyEvent& event);
  // Enter and Escape as the framework's keys; false for any other key.
  bool DialogKeyOf(int wxKeyCode);
  // The toolkit's event on the window itself, before any key handling.
  static int OnWindowEvent(void* widget, void* event, void* frame);
  void ApplyFocus(HWND focus);
  void TraceLayout();

  HWND hwnd_;
  WindowTrace& trace_;
  wxPanel* panel_;
  wxSize base_;
  WindowSnapshot last_;
  bool shown_ = false;
  wxTimer layoutTimer_;
  std::map<HWND, std::unique_ptr<ControlView>> controls_;
};

}  // namespace kd5510::mfc::wx
