/*
 * Carries out window calls on the WindowObject records behind the handles. Most functions pass a
 * lambda to OnWindowThread and let Value turn a missing window into 0. Text and check marks travel
 * as messages through SendMessage, so an attached framework object sees them, while style and
 * focus changes are written to the record and published to the backend. Painting shares one table
 * of live device contexts: BeginPaint adds a context, DrawIcon looks it up, and EndPaint removes
 * it and publishes the icons gathered.
 */
#include "platform/mfc/window_api.h"

#include <map>
#include <mutex>

#include "platform/mfc/gdi_objects.h"
#include "platform/mfc/message_box.h"
#include "platform/mfc/misuse.h"
#include "platform/mfc/window_core.h"

using kd5510::mfc::FindWindowObject;
using kd5510::mfc::OnWindowThread;
using kd5510::mfc::WindowObject;

namespace {

// Folds "no such window" into 0, the same value a handler may return; TrySendMessage keeps the two
// apart.
LRESULT Value(const std::optional<LRESULT>& result) { return result.value_or(0); }

// Returns the first match in creation order when ids repeat. The list can still hold handles of
// destroyed children, so each one is looked up and checked before use.
HWND FindChild(WindowObject& dialog, int id) {
  for (HWND child : dialog.children) {
    std::shared_ptr<WindowObject> c = FindWindowObject(child);
    if (c && c->alive && c->id == id) return child;
  }
  return nullptr;
}

// Writes the record, so it must run on the window's thread. An unchanged style returns early and
// spares the backend a needless snapshot.
void SetStyle(WindowObject& w, DWORD style) {
  if (w.style == style) return;
  w.style = style;
  kd5510::mfc::Publish(w);
}

// Device contexts exist only between BeginPaint and EndPaint.
struct PaintContexts {
  // Guards both live and next, since windows of different threads may paint at the same time.
  std::mutex mutex;
  std::map<HDC, HWND> live;
  // Contexts are plain numbers used as keys, stepped by 4; nothing is stored at these addresses.
  std::uintptr_t next = 0x20000;
};

PaintContexts& Contexts() {
  static PaintContexts contexts;
  return contexts;
}

}  // namespace

LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return Value(kd5510::mfc::TrySendMessage(hwnd, message, wParam, lParam));
}

// Returns once the message is queued, so anything lParam points to must still exist when the
// message is handled later.
BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<WindowObject> window = FindWindowObject(hwnd);
  if (!window) return FALSE;
  return window->owner->Post({hwnd, message, wParam, lParam}) ? TRUE : FALSE;
}

// Goes to the calling thread's own queue; no window is involved.
void PostQuitMessage(int exitCode) {
  kd5510::mfc::ThreadQueue::ForCurrentThread()->PostQuit(exitCode);
}

// Asked without a trip to the window's thread, so from another thread the answer may be out of
// date as soon as it arrives.
BOOL IsWindow(HWND hwnd) {
  std::shared_ptr<WindowObject> window = FindWindowObject(hwnd);
  return window && !window->owner->Closed() ? TRUE : FALSE;
}

HWND GetDlgItem(HWND dialog, int id) {
  // OnWindowThread carries only an LRESULT, so the handle is cast to one and back. A missing
  // dialog and a missing control both give nullptr.
  return reinterpret_cast<HWND>(Value(OnWindowThread(dialog, [id](WindowObject& w) {
    return reinterpret_cast<LRESULT>(FindChild(w, id));
  })));
}

int GetDlgCtrlID(HWND hwnd) {
  return static_cast<int>(Value(OnWindowThread(hwnd, [](WindowObject& w) -> LRESULT { return w.id; })));
}

HWND GetParent(HWND hwnd) {
  return reinterpret_cast<HWND>(Value(OnWindowThread(hwnd, [](WindowObject& w) {
    return reinterpret_cast<LRESULT>(w.parent);
  })));
}

BOOL DestroyWindow(HWND hwnd) {
  // DestroyWindowObject refuses any thread but the owner's; going through OnWindowThread meets
  // that rule for callers on other threads.
  return static_cast<BOOL>(Value(OnWindowThread(hwnd, [](WindowObject& w) -> LRESULT {
    kd5510::mfc::DestroyWindowObject(w.hwnd);
    return TRUE;
  })));
}

BOOL SetWindowText(HWND hwnd, LPCTSTR text) {
  // The text pointer may cross threads because SendMessage waits for the handler, which keeps the
  // caller's string in place until then.
  return static_cast<BOOL>(SendMessage(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)));
}

int GetWindowText(HWND hwnd, LPTSTR buffer, int capacity) {
  if (capacity <= 0) return 0;
  // Without a window no handler would run to fill the buffer, so it is ended here and the caller
  // reads an empty string.
  if (!IsWindow(hwnd)) {
    buffer[0] = '\0';
    return 0;
  }
  return static_cast<int>(SendMessage(hwnd, WM_GETTEXT, static_cast<WPARAM>(capacity),
                                      reinterpret_cast<LPARAM>(buffer)));
}

int GetWindowTextLength(HWND hwnd) {
  return static_cast<int>(SendMessage(hwnd, WM_GETTEXTLENGTH));
}

BOOL SetDlgItemText(HWND dialog, int id, LPCTSTR text) {
  HWND control = GetDlgItem(dialog, id);
  return control == nullptr ? FALSE : SetWindowText(control, text);
}

UINT GetDlgItemText(HWND dialog, int id, LPTSTR buffer, int capacity) {
  HWND control = GetDlgItem(dialog, id);
  if (control == nullptr) {
    // Leaves an empty string instead of old contents, but only if there is room for the
    // terminator.
    if (capacity > 0) buffer[0] = '\0';
    return 0;
  }
  return static_cast<UINT>(GetWindowText(control, buffer, capacity));
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
  return static_cast<BOOL>(Value(OnWindowThread(hwnd, [enable](WindowObject& w) -> LRESULT {
    const bool wasDisabled = (w.style & WS_DISABLED) != 0;
    // Changes one bit only: 0x50010000 becomes 0x58010000 when disabled and goes back when
    // enabled. Repeating the same call publishes nothing.
    SetStyle(w, enable ? (w.style & ~WS_DISABLED) : (w.style | WS_DISABLED));
    return wasDisabled;
  })));
}

BOOL IsWindowEnabled(HWND hwnd) {
  return static_cast<BOOL>(Value(OnWindowThread(hwnd, [](WindowObject& w) -> LRESULT {
    // Looks at the window's own bit only; a disabled parent does not count.
    return (w.style & WS_DISABLED) == 0;
  })));
}

BOOL ShowWindow(HWND hwnd, int command) {
  return static_cast<BOOL>(Value(OnWindowThread(hwnd, [command](WindowObject& w) -> LRESULT {
    const bool wasVisible = (w.style & WS_VISIBLE) != 0;
    DWORD style = w.style;
    switch (command) {
      case SW_HIDE:
        style &= ~WS_VISIBLE;
        break;
      case SW_MINIMIZE:
        // A minimized window still counts as visible; IsIconic tells it apart by WS_MINIMIZE.
        style |= WS_VISIBLE | WS_MINIMIZE;
        break;
      case SW_SHOWNORMAL:
      case SW_RESTORE:
        style = (style | WS_VISIBLE) & ~WS_MINIMIZE;
        break;
      // Other commands, SW_SHOW among them, make the window visible but leave it minimized if it
      // was.
      default:
        style |= WS_VISIBLE;
        break;
    }
    SetStyle(w, style);
    // Asks for a repaint even when the style did not change, but only for a visible top-level
    // window.
    if ((style & WS_VISIBLE) && w.parent == nullptr) w.owner->Invalidate(w.hwnd);
    return wasVisible;
  })));
}

BOOL IsWindowVisible(HWND hwnd) {
  return static_cast<BOOL>(Value(OnWindowThread(hwnd, [](WindowObject& w) -> LRESULT {
    // Climbs from the window to its top-level parent: one hidden or missing ancestor makes the
    // whole chain invisible, whatever the window's own style says.
    for (WindowObject* at = &w;;) {
      if (!(at->style & WS_VISIBLE)) return FALSE;
      if (at->parent == nullptr) return TRUE;
      std::shared_ptr<WindowObject> parent = FindWindowObject(at->parent);
      if (!parent) return FALSE;
      at = parent.get();
    }
  })));
}

BOOL IsIconic(HWND hwnd) {
  return static_cast<BOOL>(Value(OnWindowThread(hwnd, [](WindowObject& w) -> LRESULT {
    return (w.style & WS_MINIMIZE) != 0;
  })));
}

HWND SetFocus(HWND hwnd) {
  return reinterpret_cast<HWND>(Value(OnWindowThread(hwnd, [](WindowObject& w) -> LRESULT {
    // The focus is kept on the top-level record, so each dialog has one focus of its own and
    // remembers it independently of other dialogs.
    WindowObject* top = kd5510::mfc::TopLevelOf(w);
    if (top == nullptr) return 0;
    HWND previous = top->focus;
    if (previous != w.hwnd) {
      top->focus = w.hwnd;
      kd5510::mfc::Publish(*top);
    }
    return reinterpret_cast<LRESULT>(previous);
  })));
}

HWND GetFocus() {
  // The focus belongs to the calling thread's input: its active dialog's.
  std::shared_ptr<WindowObject> dialog = kd5510::mfc::ActiveDialogOfCurrentThread();
  // Read directly, without OnWindowThread, because the dialog found belongs to the calling thread.
  return dialog ? dialog->focus : nullptr;
}

LONG GetWindowLong(HWND hwnd, int index) {
  return static_cast<LONG>(Value(OnWindowThread(hwnd, [index](WindowObject& w) -> LRESULT {
    // A style with WS_POPUP (0x80000000) comes back as a negative LONG with the same bits; cast it
    // to DWORD before comparing.
    if (index == GWL_STYLE) return static_cast<LONG>(w.style);
    if (index == GWL_EXSTYLE) return static_cast<LONG>(w.exStyle);
    kd5510::mfc::ReportMisuse("GetWindowLong with index " + std::to_string(index));
    return 0;
  })));
}

LONG SetWindowLong(HWND hwnd, int index, LONG value) {
  return static_cast<LONG>(Value(OnWindowThread(hwnd, [index, value](WindowObject& w) -> LRESULT {
    const DWORD bits = static_cast<DWORD>(value);
    if (index == GWL_STYLE) {
      const DWORD previous = w.style;
      SetStyle(w, bits);
      return static_cast<LONG>(previous);
    }
    if (index == GWL_EXSTYLE) {
      const DWORD previous = w.exStyle;
      w.exStyle = bits;
      // Unlike SetStyle, this publishes even when the bits stay the same.
      kd5510::mfc::Publish(w);
      return static_cast<LONG>(previous);
    }
    kd5510::mfc::ReportMisuse("SetWindowLong with index " + std::to_string(index));
    return 0;
  })));
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
  HWND button = GetDlgItem(dialog, id);
  if (button == nullptr) return FALSE;
  SendMessage(button, BM_SETCHECK, check);
  return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
  HWND button = GetDlgItem(dialog, id);
  return button == nullptr ? 0 : static_cast<UINT>(SendMessage(button, BM_GETCHECK));
}

// Both ends of the range are included and missing ids are skipped. With 100 to 102 and checkId
// 101, 100 and 102 are cleared and 101 is checked; a checkId outside the range clears them all.
// TRUE means at least one control was found, not that one was checked.
BOOL CheckRadioButton(HWND dialog, int firstId, int lastId, int checkId) {
  BOOL found = FALSE;
  for (int id = firstId; id <= lastId; ++id) {
    HWND button = GetDlgItem(dialog, id);
    if (button == nullptr) continue;
    found = TRUE;
    SendMessage(button, BM_SETCHECK, id == checkId ? BST_CHECKED : BST_UNCHECKED);
  }
  return found;
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc) {
  if (proc != nullptr) {
    kd5510::mfc::ReportMisuse("timer callbacks are not offered; use WM_TIMER");
    return 0;
  }
  if (hwnd == nullptr) {
    kd5510::mfc::ReportMisuse("SetTimer needs a window");
    return 0;
  }
  return static_cast<UINT_PTR>(Value(OnWindowThread(hwnd, [id, elapseMs](WindowObject& w) -> LRESULT {
    w.owner->SetTimer(w.hwnd, id, elapseMs);
    // 0 is the failure value here, so a timer with id 0 is reported as 1; an id of 5 returns 5.
    return static_cast<LRESULT>(id == 0 ? 1 : id);
  })));
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  return static_cast<BOOL>(Value(OnWindowThread(hwnd, [id](WindowObject& w) -> LRESULT {
    return w.owner->KillTimer(w.hwnd, id) ? TRUE : FALSE;
  })));
}

BOOL InvalidateRect(HWND hwnd, const RECT*, BOOL) {
  return static_cast<BOOL>(Value(OnWindowThread(hwnd, [](WindowObject& w) -> LRESULT {
    // The rectangle and erase flag are ignored: a request for any control repaints its whole
    // top-level window.
    WindowObject* top = kd5510::mfc::TopLevelOf(w);
    if (top != nullptr) w.owner->Invalidate(top->hwnd);
    return TRUE;
  })));
}

BOOL GetClientRect(HWND hwnd, LPRECT rect) {
  // The record holds its size in dialog units, converted here to pixels. A missing window leaves
  // the caller's rectangle untouched.
  return static_cast<BOOL>(Value(OnWindowThread(hwnd, [rect](WindowObject& w) -> LRESULT {
    *rect = RECT{0, 0, kd5510::mfc::DialogUnitsToPixelsX(w.cx),
                 kd5510::mfc::DialogUnitsToPixelsY(w.cy)};
    return TRUE;
  })));
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint) {
  HDC dc = reinterpret_cast<HDC>(Value(OnWindowThread(hwnd, [](WindowObject& w) -> LRESULT {
    if (!w.owner->IsCurrentThread()) return 0;
    w.owner->Validate(w.hwnd);
    // Starts the list afresh, so each paint replaces the icons of the one before instead of adding
    // to them.
    w.painted.clear();
    w.painting = true;
    PaintContexts& contexts = Contexts();
    std::lock_guard lock(contexts.mutex);
    HDC made = reinterpret_cast<HDC>(contexts.next);
    contexts.next += 4;
    contexts.live.emplace(made, w.hwnd);
    return reinterpret_cast<LRESULT>(made);
  })));
  if (dc == nullptr) kd5510::mfc::ReportMisuse("BeginPaint outside the window's own thread");
  if (paint != nullptr) {
    *paint = PAINTSTRUCT{};
    paint->hdc = dc;
    // The area to paint is given as the whole client area, whatever was invalidated.
    GetClientRect(hwnd, &paint->rcPaint);
  }
  return dc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint) {
  if (paint == nullptr) return FALSE;
  {
    PaintContexts& contexts = Contexts();
    std::lock_guard lock(contexts.mutex);
    auto it = contexts.live.find(paint->hdc);
    // The context must be live and belong to this window, so a second EndPaint with the same paint
    // fails before the record is touched.
    if (it == contexts.live.end() || it->second != hwnd) return FALSE;
    contexts.live.erase(it);
  }
  return static_cast<BOOL>(Value(OnWindowThread(hwnd, [](WindowObject& w) -> LRESULT {
    w.painting = false;
    kd5510::mfc::Publish(w);
    return TRUE;
  })));
}

BOOL DrawIcon(HDC dc, int x, int y, HICON icon) {
  std::optional<kd5510::mfc::PictureInfo> info = kd5510::mfc::DescribeIcon(icon);
  if (!info) return FALSE;
  HWND hwnd = nullptr;
  {
    // The lock ends with this block, before OnWindowThread: that call may wait for another thread
    // which itself needs the mutex in BeginPaint.
    PaintContexts& contexts = Contexts();
    std::lock_guard lock(contexts.mutex);
    auto it = contexts.live.find(dc);
    if (it == contexts.live.end()) return FALSE;
    hwnd = it->second;
  }
  return static_cast<BOOL>(Value(OnWindowThread(hwnd, [&](WindowObject& w) -> LRESULT {
    // Nothing is drawn here; the icon's resource id and position are noted for the next snapshot.
    w.painted.push_back(kd5510::mfc::PaintedIcon{info->resourceId, x, y});
    return TRUE;
  })));
}

BOOL EndDialog(HWND dialog, INT_PTR result) {
  return static_cast<BOOL>(Value(OnWindowThread(dialog, [result](WindowObject& w) -> LRESULT {
    if (w.cls != kd5510::mfc::ControlClass::Dialog) return FALSE;
    // Only marks the dialog as finished and keeps the result for its modal loop; the window is
    // neither hidden nor destroyed here.
    w.ended = true;
    w.result = result;
    return TRUE;
  })));
}

namespace kd5510::mfc {

std::optional<LRESULT> TrySendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return OnWindowThread(hwnd, [&](WindowObject& w) { return Dispatch(w, message, wParam, lParam); });
}

DWORD GetWindowThreadId(HWND hwnd) {
  std::shared_ptr<WindowObject> window = FindWindowObject(hwnd);
  // The owner is set once at creation, so it can be read from any thread without a trip to the
  // window's own.
  return window ? window->owner->ThreadId() : 0;
}

}  // namespace kd5510::mfc
