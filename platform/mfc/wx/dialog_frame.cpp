#include "platform/mfc/wx/dialog_frame.h"

#include <string>

#include <gtk/gtk.h>

#include "platform/mfc/win_messages.h"
#include "platform/mfc/win_styles.h"
#include "platform/mfc/wx/framework_input.h"
#include "platform/mfc/wx/pictures.h"

namespace kd5510::mfc::wx {

namespace {

long FrameStyle(const WindowSnapshot& d) {
  long style = wxCAPTION | wxCLIP_CHILDREN;
  if (d.style & WS_SYSMENU) style |= wxSYSTEM_MENU | wxCLOSE_BOX;
  if (d.style & WS_MINIMIZEBOX) style |= wxMINIMIZE_BOX;
  return style;
}

wxFont DialogFont(const WindowSnapshot& d) {
  // The template names a face of the system it was drawn on; the desktop's
  // sans-serif face stands in for it at the same size.
  if (d.fontPointSize == 0) return *wxNORMAL_FONT;
  return wxFont(wxFontInfo(d.fontPointSize).Family(wxFONTFAMILY_SWISS));
}

int Round(int units, int base, int div) { return (units * base + div / 2) / div; }

}  // namespace

DialogFrame::DialogFrame(const WindowSnapshot& dialog, WindowTrace& trace)
    : wxFrame(nullptr, wxID_ANY, wxString::FromUTF8(dialog.text.c_str()), wxDefaultPosition,
              wxDefaultSize, FrameStyle(dialog)),
      hwnd_(dialog.hwnd),
      trace_(trace),
      panel_(new wxPanel(this, wxID_ANY)),
      last_(dialog) {
  // The toolkit takes dialog units from the top-level window's font.
  SetFont(DialogFont(dialog));
  panel_->SetFont(GetFont());
  base_ = panel_->ConvertDialogToPixels(wxSize(4, 8));
  const wxRect client = ToPixels(0, 0, dialog.cx, dialog.cy);
  SetClientSize(client.GetSize());
  panel_->SetSize(client);
  Centre();
  Bind(wxEVT_CLOSE_WINDOW, &DialogFrame::OnClose, this);
  Bind(wxEVT_CHAR_HOOK, &DialogFrame::OnCharHook, this);
  // A key pressed while no widget has the focus reaches no widget, so no
  // char hook: the window's own event takes it first.
  g_signal_connect(GetHandle(), "event", G_CALLBACK(&DialogFrame::OnWindowEvent), this);
  Bind(wxEVT_ICONIZE, [this](wxIconizeEvent& event) { Minimized(hwnd_, event.IsIconized()); });
}

wxRect DialogFrame::ToPixels(short x, short y, short cx, short cy) const {
  const int left = Round(x, base_.x, 4);
  const int top = Round(y, base_.y, 8);
  const int right = Round(x + cx, base_.x, 4);
  const int bottom = Round(y + cy, base_.y, 8);
  return wxRect(left, top, right - left, bottom - top);
}

void DialogFrame::Apply(const WindowSnapshot& dialog) {
  if (dialog.text != last_.text) SetTitle(wxString::FromUTF8(dialog.text.c_str()));
  const bool iconsChanged =
      (dialog.bigIcon.has_value() != last_.bigIcon.has_value()) ||
      (dialog.smallIcon.has_value() != last_.smallIcon.has_value()) ||
      (dialog.bigIcon && last_.bigIcon && dialog.bigIcon->resourceId != last_.bigIcon->resourceId) ||
      (dialog.smallIcon && last_.smallIcon && dialog.smallIcon->resourceId != last_.smallIcon->resourceId);
  if (iconsChanged || !shown_) {
    wxIconBundle icons;
    for (const auto& icon : {dialog.bigIcon, dialog.smallIcon}) {
      if (!icon) continue;
      std::optional<wxIconBundle> loaded = LoadIconBundle(icon->resourceId);
      if (!loaded) continue;
      for (size_t i = 0; i < loaded->GetIconCount(); ++i) icons.AddIcon(loaded->GetIconByIndex(i));
    }
    if (!icons.IsEmpty()) SetIcons(icons);
  }
  Enable((dialog.style & WS_DISABLED) == 0);
  const bool visible = (dialog.style & WS_VISIBLE) != 0;
  if (visible && !IsShown()) {
    Show();
    Raise();
    if (!shown_) {
      shown_ = true;
      // Once the toolkit has laid the window out.
      layoutTimer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { TraceLayout(); });
      layoutTimer_.StartOnce(300);
    }
  } else if (!visible && IsShown()) {
    Hide();
  }
  // Only the framework's own changes: the window manager's come back as input.
  const bool minimized = (dialog.style & WS_MINIMIZE) != 0;
  if (IsShown() && minimized != ((last_.style & WS_MINIMIZE) != 0) && minimized != IsIconized()) {
    Iconize(minimized);
  }
  last_ = dialog;
  ApplyFocus(dialog.focus);
}

void DialogFrame::ApplyFocus(HWND focus) {
  auto it = controls_.find(focus);
  if (it == controls_.end() || !IsShown()) return;
  wxWindow* now = wxWindow::FindFocus();
  wxWindow* widget = it->second->Widget();
  if (now == widget || (now != nullptr && now->GetParent() == widget)) return;
  it->second->SetFocusQuietly();
}

void DialogFrame::ApplyControl(const WindowSnapshot& control) {
  auto it = controls_.find(control.hwnd);
  if (it != controls_.end() && it->second->Kind() != KindOf(control)) {
    // A static that turns from text to picture is another widget.
    controls_.erase(it);
    it = controls_.end();
  }
  if (it == controls_.end()) {
    const wxRect rect = ToPixels(control.x, control.y, control.cx, control.cy);
    controls_.emplace(control.hwnd, std::make_unique<ControlView>(panel_, control, rect, trace_));
    return;
  }
  it->second->Apply(control);
}

void DialogFrame::RemoveControl(HWND control) { controls_.erase(control); }

void DialogFrame::OnClose(wxCloseEvent& event) {
  if (!event.CanVeto()) {
    event.Skip();
    return;
  }
  // The dialog decides (a run in progress gets its grace); it goes when
  // the framework destroys it.
  event.Veto();
  CloseRequested(hwnd_);
}

bool DialogFrame::DialogKeyOf(int wxKeyCode) {
  switch (wxKeyCode) {
    case WXK_RETURN:
    case WXK_NUMPAD_ENTER:
      DialogKey(hwnd_, VK_RETURN);
      return true;
    case WXK_ESCAPE:
      DialogKey(hwnd_, VK_ESCAPE);
      return true;
    default:
      return false;
  }
}

void DialogFrame::OnCharHook(wxKeyEvent& event) {
  if (!DialogKeyOf(event.GetKeyCode())) event.Skip();
}

int DialogFrame::OnWindowEvent(void* widget, void* event, void* frame) {
  const GdkEvent* e = static_cast<const GdkEvent*>(event);
  if (e->type != GDK_KEY_PRESS) return FALSE;
  // A widget with the focus hands the key to the char hook. An open
  // drop-down list holds the keyboard in a window of its own, so its keys
  // never come here.
  if (gtk_window_get_focus(GTK_WINDOW(widget)) != nullptr) return FALSE;
  auto* self = static_cast<DialogFrame*>(frame);
  switch (e->key.keyval) {
    case GDK_KEY_Return:
      return self->DialogKeyOf(WXK_RETURN);
    case GDK_KEY_KP_Enter:
      return self->DialogKeyOf(WXK_NUMPAD_ENTER);
    case GDK_KEY_Escape:
      return self->DialogKeyOf(WXK_ESCAPE);
    default:
      return FALSE;
  }
}

void DialogFrame::TraceLayout() {
  if (!trace_.Enabled()) return;
  // Where the toolkit really placed each control, not where it was asked to.
  GtkWidget* client = static_cast<GtkWidget*>(panel_->GetHandle());
  int px = 0, py = 0;
  gtk_widget_translate_coordinates(client, gtk_widget_get_toplevel(client), 0, 0, &px, &py);
  const wxSize size = GetClientSize();
  trace_.Line("client " + std::to_string(size.x) + " " + std::to_string(size.y) + " " +
              std::to_string(base_.x) + " " + std::to_string(base_.y));
  for (const auto& [hwnd, view] : controls_) {
    // In creation order (handles grow), which is the template's.
    GtkWidget* widget = static_cast<GtkWidget*>(view->Widget()->GetHandle());
    const std::string id = "control " + std::to_string(view->Last().id);
    int x = 0, y = 0;
    if (!gtk_widget_get_visible(widget) ||
        !gtk_widget_translate_coordinates(widget, client, 0, 0, &x, &y)) {
      trace_.Line(id + " hidden");
      continue;
    }
    GtkAllocation a;
    gtk_widget_get_allocation(widget, &a);
    trace_.Line(id + " " + std::to_string(x + px) + " " + std::to_string(y + py) + " " +
                std::to_string(a.width) + " " + std::to_string(a.height));
  }
}

}  // namespace kd5510::mfc::wx
