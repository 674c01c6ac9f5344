/*
 * Drives a dialog from another thread as a user would and reads back what it shows. WaitForDialog
 * comes first: it binds the driver to the newest visible dialog and to the queue of the thread
 * that owns it. Input is then posted to the dialog's windows, not carried out in the caller, so a
 * call returning true does not mean the dialog has reacted yet. Callers use WaitIdle or WaitUntil
 * before they check the outcome. Reads go through a DialogView, which answers from window
 * snapshots on a Screen and not from the live windows.
 */
#include "platform/mfc/headless/dialog_driver.h"

#include "platform/mfc/window_api.h"
#include "platform/mfc/window_core.h"

namespace kd5510::mfc {

// ---- DialogView ----------------------------------------------------------

std::optional<std::string> DialogView::Text(int id) const {
  const WindowSnapshot* control = Control(id);
  // nullopt means there is no such control, which keeps it apart from a control whose text is
  // empty.
  if (control == nullptr) return std::nullopt;
  return control->text;
}

bool DialogView::Enabled(int id) const {
  const WindowSnapshot* control = Control(id);
  return control != nullptr && control->Enabled();
}

bool DialogView::Visible(int id) const {
  const WindowSnapshot* control = Control(id);
  const WindowSnapshot* dialog = Dialog();
  // A control counts as visible only if the dialog is too, since a control keeps its own visible
  // state inside a hidden dialog.
  return control != nullptr && control->Visible() && dialog != nullptr && dialog->Visible();
}

int DialogView::Check(int id) const {
  const WindowSnapshot* control = Control(id);
  // A missing control reads as unchecked, so this value alone does not prove that the control
  // exists.
  return control == nullptr ? BST_UNCHECKED : control->check;
}

std::vector<std::string> DialogView::Entries(int id) const {
  const WindowSnapshot* control = Control(id);
  return control == nullptr ? std::vector<std::string>{} : control->items;
}

int DialogView::Selection(int id) const {
  const WindowSnapshot* control = Control(id);
  return control == nullptr ? CB_ERR : control->selection;
}

std::optional<PictureInfo> DialogView::Picture(int id) const {
  const WindowSnapshot* control = Control(id);
  // Only a picture that can be seen is reported: a hidden control, a hidden dialog or a style
  // other than SS_BITMAP gives nullopt.
  if (control == nullptr || !Visible(id) || (control->style & SS_TYPEMASK) != SS_BITMAP) {
    return std::nullopt;
  }
  return control->bitmap;
}

int DialogView::FocusId() const {
  const WindowSnapshot* dialog = Dialog();
  // 0 stands for no dialog, no focus, or a focused window that this screen does not hold.
  if (dialog == nullptr || dialog->focus == nullptr) return 0;
  const WindowSnapshot* focus = screen_.Find(dialog->focus);
  return focus == nullptr ? 0 : focus->id;
}

// ---- DialogDriver: binding and input -------------------------------------

bool DialogDriver::WaitForDialog(std::chrono::milliseconds timeout) {
  HWND found = nullptr;
  const bool ok = backend_.WaitFor(
      [&found](const Screen& screen) {
        // Looked up afresh on each test, so a newer dialog replaces an earlier candidate. One that
        // is still hidden, as CreateDialogFromTemplate leaves it, keeps the wait going.
        found = screen.NewestDialog();
        return found != nullptr && screen.Find(found)->Visible();
      },
      timeout);
  // After a timeout found may still name a dialog that never became visible, so the wait's own
  // result decides.
  if (!ok) return false;
  std::shared_ptr<WindowObject> window = FindWindowObject(found);
  // The dialog can close between the wait and this lookup; the earlier binding is then left
  // unchanged.
  if (!window) return false;
  dialog_ = found;
  queue_ = window->owner;
  return true;
}

DWORD DialogDriver::DialogThreadId() const { return queue_ ? queue_->ThreadId() : 0; }

HWND DialogDriver::ControlHandle(int id) const {
  return Read([id](const DialogView& view) {
    const WindowSnapshot* control = view.Control(id);
    return control == nullptr ? static_cast<HWND>(nullptr) : control->hwnd;
  });
}

bool DialogDriver::Click(int id) {
  HWND control = ControlHandle(id);
  return control != nullptr && ::PostMessage(control, BM_CLICK);
}

bool DialogDriver::SetText(int id, const std::string& text) {
  HWND control = ControlHandle(id);
  // The text is captured by value because the call may run after this function has returned.
  // Unlike TypeText, this sets the text whatever the control's class or state.
  return control != nullptr && PostWindowCall(control, [text](WindowObject& w) {
           Dispatch(w, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
         });
}

bool DialogDriver::TypeText(int id, const std::string& text) {
  HWND control = ControlHandle(id);
  return control != nullptr && PostWindowCall(control, [text](WindowObject& w) {
           // Tested inside the call, against the control's state when the input arrives. Input
           // that a user could not make is dropped, although TypeText has already returned true.
           if ((w.style & (WS_DISABLED | ES_READONLY)) || !(w.style & WS_VISIBLE)) return;
           if (w.cls != ControlClass::Edit) return;
           // Cut to the control's limit as typing would be: with a limit of 3, "ABCDE" arrives as
           // "ABC".
           const std::string typed = text.substr(0, w.textLimit);
           Dispatch(w, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(typed.c_str()));
         });
}

bool DialogDriver::SelectEntry(int id, int position) {
  HWND control = ControlHandle(id);
  return control != nullptr && PostWindowCall(control, [position](WindowObject& w) {
           if ((w.style & WS_DISABLED) || !(w.style & WS_VISIBLE)) return;
           if (w.cls != ControlClass::ComboBox || position < 0 ||
               position >= static_cast<int>(w.items.size())) {
             return;
           }
           // The selection changes before the parent is told, so a handler that reads it sees the
           // new entry.
           Dispatch(w, CB_SETCURSEL, static_cast<WPARAM>(position), 0);
           std::shared_ptr<WindowObject> parent = FindWindowObject(w.parent);
           if (parent && parent->alive) {
             // CB_SETCURSEL sends no notice by itself in Windows, so the one a user's choice would
             // cause is sent here. For id 1005 wParam is 0x000103ED: CBN_SELCHANGE (1) in the high
             // word, the id in the low word.
             Dispatch(*parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(w.id), CBN_SELCHANGE),
                      reinterpret_cast<LPARAM>(w.hwnd));
           }
         });
}

bool DialogDriver::PostKey(WPARAM key) {
  // Keys go to the control with the focus, else to the dialog.
  HWND target = Read([this](const DialogView& view) {
    const WindowSnapshot* dialog = view.Dialog();
    // The cast is needed because both returns of the lambda must have the same type.
    if (dialog == nullptr) return static_cast<HWND>(nullptr);
    return dialog->focus != nullptr ? dialog->focus : dialog_;
  });
  // Posted as WM_KEYDOWN, the one message HandleDialogKey acts on when RunModalLoop takes it from
  // the queue.
  return target != nullptr && ::PostMessage(target, WM_KEYDOWN, key);
}

bool DialogDriver::PressEnter() { return PostKey(VK_RETURN); }
bool DialogDriver::PressEscape() { return PostKey(VK_ESCAPE); }
bool DialogDriver::Close() { return ::PostMessage(dialog_, WM_CLOSE); }
bool DialogDriver::DeviceChange(WPARAM event) { return ::PostMessage(dialog_, WM_DEVICECHANGE, event); }
bool DialogDriver::Minimize() { return ::PostMessage(dialog_, WM_SYSCOMMAND, SC_MINIMIZE); }
bool DialogDriver::Restore() { return ::PostMessage(dialog_, WM_SYSCOMMAND, SC_RESTORE); }

// ---- DialogDriver: waiting and reading -----------------------------------

bool DialogDriver::WaitIdle(std::chrono::milliseconds timeout) const {
  // Before a dialog is bound there is no queue to wait for, and the answer is true at once.
  return queue_ == nullptr || queue_->WaitIdle(timeout);
}

bool DialogDriver::WaitUntil(const std::function<bool(const DialogView&)>& done,
                             std::chrono::milliseconds timeout) const {
  // Each test gets a new view of the screen it is handed, so done must not keep the view or
  // pointers taken from it.
  return backend_.WaitFor([&](const Screen& screen) { return done(DialogView(screen, dialog_)); },
                          timeout);
}

bool DialogDriver::WaitClosed(std::chrono::milliseconds timeout) const {
  return WaitUntil([](const DialogView& view) { return !view.Open(); }, timeout);
}

bool DialogDriver::IsOpen() const {
  return Read([](const DialogView& view) { return view.Open(); });
}

std::optional<std::string> DialogDriver::Text(int id) const {
  return Read([id](const DialogView& view) { return view.Text(id); });
}

bool DialogDriver::Enabled(int id) const {
  return Read([id](const DialogView& view) { return view.Enabled(id); });
}

bool DialogDriver::Visible(int id) const {
  return Read([id](const DialogView& view) { return view.Visible(id); });
}

int DialogDriver::Check(int id) const {
  return Read([id](const DialogView& view) { return view.Check(id); });
}

std::vector<std::string> DialogDriver::Entries(int id) const {
  return Read([id](const DialogView& view) { return view.Entries(id); });
}

int DialogDriver::Selection(int id) const {
  return Read([id](const DialogView& view) { return view.Selection(id); });
}

std::optional<PictureInfo> DialogDriver::Picture(int id) const {
  return Read([id](const DialogView& view) { return view.Picture(id); });
}

int DialogDriver::FocusId() const {
  return Read([](const DialogView& view) { return view.FocusId(); });
}

std::vector<MessageBoxRecord> DialogDriver::MessageBoxes() const {
  return Read([](const DialogView& view) { return view.MessageBoxes(); });
}

}  // namespace kd5510::mfc
