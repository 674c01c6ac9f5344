/*
 * Posts the operator's actions to the framework's windows as messages or as calls that run against
 * the window object. The checks sit inside the posted calls, so they judge the control as it is
 * when the call runs, not when the operator acted.
 */
#include "platform/mfc/wx/framework_input.h"

#include "platform/mfc/window_api.h"
#include "platform/mfc/window_core.h"

namespace kd5510::mfc::wx {

namespace {

bool Usable(const WindowObject& w) { return (w.style & WS_VISIBLE) && !(w.style & WS_DISABLED); }

}  // namespace

void ClickButton(HWND button) { ::PostMessage(button, BM_CLICK); }

void TypedText(HWND control, const std::string& text) {
  PostWindowCall(control, [text](WindowObject& w) {
    if (!Usable(w) || (w.style & ES_READONLY)) return;
    if (w.cls != ControlClass::Edit && w.cls != ControlClass::ComboBox) return;
    // An edit keeps at most textLimit bytes: with a limit of 4, "abcdef" arrives as "abcd". The
    // local string outlives the Dispatch call that is given its pointer.
    const std::string typed = w.cls == ControlClass::Edit ? text.substr(0, w.textLimit) : text;
    Dispatch(w, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(typed.c_str()));
  });
}

void SelectedEntry(HWND comboBox, int position) {
  PostWindowCall(comboBox, [position](WindowObject& w) {
    if (!Usable(w) || w.cls != ControlClass::ComboBox) return;
    if (position < 0 || position >= static_cast<int>(w.items.size())) return;
    // CB_SETCURSEL does not notify the parent by itself, so CBN_SELCHANGE is dispatched
    // separately, after the selection is set, for its handler to read the new entry.
    Dispatch(w, CB_SETCURSEL, static_cast<WPARAM>(position), 0);
    std::shared_ptr<WindowObject> parent = FindWindowObject(w.parent);
    if (parent && parent->alive) {
      Dispatch(*parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(w.id), CBN_SELCHANGE),
               reinterpret_cast<LPARAM>(w.hwnd));
    }
  });
}

void FocusMoved(HWND control) {
  PostWindowCall(control, [](WindowObject& w) {
    if (Usable(w)) ::SetFocus(w.hwnd);
  });
}

void DialogKey(HWND dialog, WPARAM key) {
  PostWindowCall(dialog, [key](WindowObject& w) {
    HWND target = w.focus != nullptr ? w.focus : w.hwnd;
    ::PostMessage(target, WM_KEYDOWN, key);
  });
}

void CloseRequested(HWND dialog) { ::PostMessage(dialog, WM_CLOSE); }

void Minimized(HWND dialog, bool minimized) {
  PostWindowCall(dialog, [minimized](WindowObject& w) {
    // Only a change the framework has not made itself.
    if (((w.style & WS_MINIMIZE) != 0) == minimized) return;
    Dispatch(w, WM_SYSCOMMAND, minimized ? SC_MINIMIZE : SC_RESTORE, 0);
  });
}

}  // namespace kd5510::mfc::wx
