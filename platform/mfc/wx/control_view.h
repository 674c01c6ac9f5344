// One control of a dialog as a wx widget: made from the framework's
// snapshot, kept in step with each later one, and reporting the operator's
// input back as framework input. Main thread only.
#pragma once

#include <deque>
#include <string>

#include <wx/gdicmn.h>
#include <wx/window.h>

#include "platform/mfc/backend.h"
#include "platform/mfc/wx/window_trace.h"

namespace kd5510::mfc::wx {

enum class ControlKind { PushButton, CheckBox, RadioButton, GroupBox, Edit, ComboBox, Label, Picture };

ControlKind KindOf(const WindowSnapshot& control);

class ControlView {
 public:
  // rect: the control's rectangle in the client area, in pixels.
  ControlView(wxWindow* parent, const WindowSnapshot& control, const wxRect& rect, WindowTrace& trace);
  ~ControlView();
  ControlView(const ControlView&) = delete;
  ControlView& operator=(const ControlView&) = delete;

  void Apply(const WindowSnapshot& control);
  ControlKind Kind() const { return kind_; }
  wxWindow* Widget() const { return widget_; }
  const WindowSnapshot& Last() const { return last_; }
  // True while the framework's own focus changes are being shown.
  void SetFocusQuietly();

 private:
  void Create(wxWindow* parent, const wxRect& rect);
  void BindInput();
  void ApplyText(const std::string& text);
  void ApplyPicture(const WindowSnapshot& control);
  void UserText(const wxString& shown);
  void TraceEntries();

  ControlKind kind_;
  WindowTrace& trace_;
  HWND hwnd_;
  wxWindow* widget_ = nullptr;
  wxRect rect_;
  WindowSnapshot last_;
  bool first_ = true;
  bool quietFocus_ = false;
  // Texts sent for the operator's typing that the framework has not shown
  // back yet: an older one coming back must not undo newer typing.
  std::deque<std::string> typed_;
};

}  // namespace kd5510::mfc::wx
