// Dialogs: creation from a template, the modal loop with its keyboard
// handling, and message boxes.
#include "platform/mfc/message_box.h"
#include "platform/mfc/misuse.h"
#include "platform/mfc/window_api.h"
#include "platform/mfc/window_core.h"

namespace kd5510::mfc {
namespace {

// Takes the result of a lookup as it is, null included. Only the control's own style bits count,
// so a visible button in a hidden dialog still passes.
bool IsUsable(const std::shared_ptr<WindowObject>& w) {
  return w && w->alive && !(w->style & WS_DISABLED) && (w->style & WS_VISIBLE);
}

// Enter and Escape in a dialog, as the dialog manager treats them.
bool HandleDialogKey(WindowObject& dialog, const QueuedMessage& msg) {
  if (msg.message != WM_KEYDOWN) return false;
  std::shared_ptr<WindowObject> target = FindWindowObject(msg.hwnd);
  // The queue serves the whole thread, so a key for a window outside this dialog goes back to
  // RunModalLoop for normal dispatch.
  if (!target || TopLevelOf(*target) != &dialog) return false;
  if (msg.wParam == VK_ESCAPE) {
    // IDCANCEL is sent whether or not a cancel button exists or is enabled.
    Dispatch(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
             reinterpret_cast<LPARAM>(GetDlgItem(dialog.hwnd, IDCANCEL)));
    return true;
  }
  if (msg.wParam != VK_RETURN) return false;
  std::shared_ptr<WindowObject> focus = FindWindowObject(dialog.focus);
  if (focus && IsPushButton(*focus) && IsUsable(focus)) {
    // A push button with the focus acts as the default one.
    Dispatch(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(focus->id), BN_CLICKED),
             reinterpret_cast<LPARAM>(focus->hwnd));
    return true;
  }
  // The answer carries DC_HASDEFID in its high word and the button's id in its low word. Without
  // that mark there is no default button, and Enter means IDOK.
  const LRESULT defId = Dispatch(dialog, DM_GETDEFID, 0, 0);
  if (HIWORD(static_cast<std::uintptr_t>(defId)) != DC_HASDEFID) {
    Dispatch(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    return true;
  }
  const int id = LOWORD(static_cast<std::uintptr_t>(defId));
  std::shared_ptr<WindowObject> button = FindWindowObject(GetDlgItem(dialog.hwnd, id));
  // A grey default button ignores Enter.
  if (IsUsable(button)) {
    Dispatch(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
             reinterpret_cast<LPARAM>(button->hwnd));
  }
  // Enter is consumed even when the default button was unusable, so the key is not dispatched to
  // the focused control.
  return true;
}

}  // namespace

HWND CreateDialogFromTemplate(const DialogTemplate& tmpl) {
  const std::string problem = ValidateDialogTemplate(tmpl);
  if (!problem.empty()) {
    ReportMisuse("unusable dialog template: " + problem);
    return nullptr;
  }
  DialogItemTemplate frame;
  frame.id = 0;
  frame.text = tmpl.caption;
  // The frame is created hidden even if the template asks for WS_VISIBLE, so it cannot appear
  // before its controls exist.
  frame.style = tmpl.style & ~WS_VISIBLE;
  frame.exStyle = tmpl.exStyle;
  frame.x = tmpl.x;
  frame.y = tmpl.y;
  frame.cx = tmpl.cx;
  frame.cy = tmpl.cy;
  HWND hwnd = CreateWindowObject(ControlClass::Dialog, nullptr, frame);
  std::shared_ptr<WindowObject> dialog = FindWindowObject(hwnd);
  dialog->fontName = tmpl.fontName;
  dialog->fontPointSize = tmpl.fontPointSize;
  for (const DialogItemTemplate& item : tmpl.items) {
    HWND control = CreateWindowObject(item.cls, hwnd, item);
    if (item.cls == ControlClass::Button && (item.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) {
      // Assigned at most once, since ValidateDialogTemplate refuses a second default push button.
      dialog->defaultId = item.id;
    }
    Publish(*FindWindowObject(control));
  }
  // Published last, when the controls and defaultId are in place.
  Publish(*dialog);
  return hwnd;
}

INT_PTR RunModalLoop(HWND hwnd) {
  // Holding the shared pointer keeps the object readable after a handler has destroyed the window;
  // the loop test and the return value depend on that.
  std::shared_ptr<WindowObject> dialog = FindWindowObject(hwnd);
  if (!dialog || !dialog->owner->IsCurrentThread()) {
    ReportMisuse("a modal loop runs on the dialog's own thread");
    return -1;
  }
  ThreadQueue& queue = *dialog->owner;
  while (dialog->alive && !dialog->ended) {
    QueuedMessage msg;
    const ThreadQueue::Next next = queue.Wait(&msg);
    if (next == ThreadQueue::Next::Quit) {
      // The quit request is for the thread's outer loop; pass it on.
      queue.PostQuit(static_cast<int>(msg.wParam));
      return -1;
    }
    if (next != ThreadQueue::Next::Message) continue;
    if (HandleDialogKey(*dialog, msg)) continue;
    std::shared_ptr<WindowObject> target = FindWindowObject(msg.hwnd);
    if (target && target->alive) Dispatch(*target, msg.message, msg.wParam, msg.lParam);
  }
  // An ended dialog gives its result even if its window is gone; one destroyed without being ended
  // gives -1.
  return dialog->ended ? dialog->result : -1;
}

// Icon and default-button flags are masked off first, so MB_YESNO | MB_ICONQUESTION still gives
// IDYES. MB_OK, MB_OKCANCEL and unknown types fall through to IDOK.
int FirstButtonOf(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_ABORTRETRYIGNORE: return IDABORT;
    case MB_YESNOCANCEL:
    case MB_YESNO: return IDYES;
    case MB_RETRYCANCEL: return IDRETRY;
    default: return IDOK;
  }
}

}  // namespace kd5510::mfc

int MessageBox(HWND owner, LPCTSTR text, LPCTSTR caption, UINT type) {
  kd5510::mfc::MessageBoxRecord box;
  box.owner = owner;
  box.text = text == nullptr ? "" : text;
  box.caption = caption == nullptr ? "Error" : caption;
  box.type = type;
  box.threadId = kd5510::mfc::ThreadQueue::CurrentThreadId();
  return kd5510::mfc::CurrentBackend().ShowMessageBox(box);
}
