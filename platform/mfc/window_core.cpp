/*
 * Keeps the table that maps handles to window records and manages the life of those records. The
 * table's mutex protects only the map; work on a record's fields is handed to the owner's queue by
 * OnWindowThread, which waits, or PostWindowCall, which does not. Dispatch routes a message to the
 * attached framework object or to the built-in behaviour, and Publish sends the backend a copy of
 * the record's state.
 */
#include "platform/mfc/window_core.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/mfc/misuse.h"
#include "platform/mfc/win_styles.h"

namespace kd5510::mfc {
namespace {

struct WindowTable {
  std::mutex mutex;
  std::map<HWND, std::shared_ptr<WindowObject>> windows;
  // Only ever grows, by 4 (0x10000, 0x10004, ...), so an old handle does not come to mean a newer
  // window.
  std::uintptr_t nextHandle = 0x10000;
};

WindowTable& Table() {
  static WindowTable table;
  return table;
}

}  // namespace

// The shared pointer keeps the record in memory even after it leaves the table, so holders must
// check alive before relying on it.
std::shared_ptr<WindowObject> FindWindowObject(HWND hwnd) {
  WindowTable& table = Table();
  std::lock_guard lock(table.mutex);
  auto it = table.windows.find(hwnd);
  return it == table.windows.end() ? nullptr : it->second;
}

std::optional<LRESULT> OnWindowThread(HWND hwnd,
                                      const std::function<LRESULT(WindowObject&)>& fn) {
  std::shared_ptr<WindowObject> window = FindWindowObject(hwnd);
  if (!window) return std::nullopt;
  return window->owner->Send(hwnd, [&window, &fn]() -> LRESULT {
    // The window may have been destroyed between the lookup and this point. That gives 0, not
    // nullopt. Capturing by reference works because Send waits.
    if (!window->alive) return 0;
    return fn(*window);
  });
}

bool PostWindowCall(HWND hwnd, std::function<void(WindowObject&)> fn) {
  std::shared_ptr<WindowObject> window = FindWindowObject(hwnd);
  if (!window) return false;
  // Captured by value, since this function returns before the call runs; the record stays in
  // memory until then.
  return window->owner->PostCall(hwnd, [window, fn = std::move(fn)] {
    if (window->alive) fn(*window);
  });
}

HWND CreateWindowObject(ControlClass cls, HWND parent, const DialogItemTemplate& item) {
  auto window = std::make_shared<WindowObject>();
  window->cls = cls;
  window->owner = ThreadQueue::ForCurrentThread();
  window->parent = parent;
  window->id = item.id;
  window->text = item.text;
  window->style = item.style;
  window->exStyle = item.exStyle;
  window->x = item.x;
  window->y = item.y;
  window->cx = item.cx;
  window->cy = item.cy;
  {
    WindowTable& table = Table();
    std::lock_guard lock(table.mutex);
    // The handle is set before the record enters the table, so no lookup can find a record without
    // one.
    window->hwnd = reinterpret_cast<HWND>(table.nextHandle);
    table.nextHandle += 4;
    table.windows.emplace(window->hwnd, window);
  }
  window->owner->AddWindow(window->hwnd);
  if (parent != nullptr) {
    std::shared_ptr<WindowObject> parentWindow = FindWindowObject(parent);
    if (parentWindow) parentWindow->children.push_back(window->hwnd);
  }
  return window->hwnd;
}

void DestroyWindowObject(HWND hwnd) {
  std::shared_ptr<WindowObject> window = FindWindowObject(hwnd);
  if (!window || !window->alive) return;
  if (!window->owner->IsCurrentThread()) {
    ReportMisuse("a window can be destroyed only by the thread that created it");
    return;
  }
  // Children go first, while their parent still exists. The loop runs over a copy because a
  // WM_DESTROY handler might add a child and invalidate the iterators.
  for (HWND child : std::vector<HWND>(window->children)) DestroyWindowObject(child);
  // Sent while the window is still alive and in the table, so the handler can still read its text
  // and controls.
  Dispatch(*window, WM_DESTROY, 0, 0);
  window->alive = false;
  if (window->bitmap != nullptr) MarkBitmapShown(window->bitmap, false);
  window->owner->ForgetWindow(hwnd);
  {
    WindowTable& table = Table();
    std::lock_guard lock(table.mutex);
    table.windows.erase(hwnd);
  }
  if (window->parent != nullptr) {
    std::shared_ptr<WindowObject> parentWindow = FindWindowObject(window->parent);
    if (parentWindow && parentWindow->focus == hwnd) parentWindow->focus = nullptr;
  }
  // The framework objects are told only after the handle has left the table, so a lookup from
  // there no longer finds the window.
  if (window->permanent != nullptr) FrameworkWindowGone(window->permanent, false);
  if (window->temporary != nullptr) FrameworkWindowGone(window->temporary, true);
  window->permanent = nullptr;
  window->temporary = nullptr;
  CurrentBackend().WindowDestroyed(hwnd);
}

// The backend gets a copy, so it need not read a record that belongs to the owner's thread.
// Bitmaps and icons go as descriptions, not handles.
void Publish(const WindowObject& w) {
  WindowSnapshot s;
  s.hwnd = w.hwnd;
  s.parent = w.parent;
  s.cls = w.cls;
  s.id = w.id;
  s.text = w.text;
  s.style = w.style;
  s.exStyle = w.exStyle;
  s.ownerThreadId = w.owner->ThreadId();
  s.textLimit = w.textLimit;
  s.check = w.check;
  s.items = w.items;
  s.selection = w.selection;
  if (w.bitmap != nullptr) s.bitmap = DescribeBitmap(w.bitmap);
  if (w.bigIcon != nullptr) s.bigIcon = DescribeIcon(w.bigIcon);
  if (w.smallIcon != nullptr) s.smallIcon = DescribeIcon(w.smallIcon);
  s.painted = w.painted;
  s.focus = w.focus;
  s.fontName = w.fontName;
  s.fontPointSize = w.fontPointSize;
  s.x = w.x;
  s.y = w.y;
  s.cx = w.cx;
  s.cy = w.cy;
  CurrentBackend().WindowChanged(s);
}

LRESULT Dispatch(WindowObject& window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Only the permanent object receives messages; a window with just a temporary wrapper keeps its
  // built-in behaviour.
  if (window.permanent != nullptr) {
    return CallFrameworkWindowProc(window.permanent, message, wParam, lParam);
  }
  return DefaultWindowProc(window, message, wParam, lParam);
}

// Returns nullptr when a parent in the chain is gone, so callers must check.
WindowObject* TopLevelOf(WindowObject& window) {
  if (window.parent == nullptr) return &window;
  std::shared_ptr<WindowObject> parent = FindWindowObject(window.parent);
  return parent ? TopLevelOf(*parent) : nullptr;
}

std::shared_ptr<WindowObject> ActiveDialogOfCurrentThread() {
  const DWORD me = ThreadQueue::CurrentThreadId();
  WindowTable& table = Table();
  std::lock_guard lock(table.mutex);
  // Handles grow with creation, so the last match is the newest.
  for (auto it = table.windows.rbegin(); it != table.windows.rend(); ++it) {
    const WindowObject& w = *it->second;
    // The thread is compared first, so alive is read only for windows of the calling thread, the
    // one that changes it.
    if (w.owner->ThreadId() == me && w.parent == nullptr && w.alive) return it->second;
  }
  return nullptr;
}

bool IsPushButton(const WindowObject& window) {
  const DWORD type = window.style & BS_TYPEMASK;
  // The class must be checked too: BS_PUSHBUTTON is 0, so a static text with SS_LEFT would match
  // by type alone.
  return window.cls == ControlClass::Button && (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON);
}

namespace {

bool IsRadio(const WindowObject& window) {
  const DWORD type = window.style & BS_TYPEMASK;
  return window.cls == ControlClass::Button &&
         (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON);
}

}  // namespace

std::vector<HWND> RadioGroupOf(WindowObject& button) {
  std::vector<HWND> group;
  std::shared_ptr<WindowObject> parent = FindWindowObject(button.parent);
  if (!parent) return group;
  const std::vector<HWND>& siblings = parent->children;
  // The group runs from the control with WS_GROUP at or before the button
  // up to the next control with WS_GROUP.
  auto self = std::find(siblings.begin(), siblings.end(), button.hwnd);
  if (self == siblings.end()) return group;
  auto start = self;
  // Without a WS_GROUP before the button, the group starts at the first sibling. For radios A
  // (WS_GROUP), B, C and then a push button with WS_GROUP, asking about C walks back to A and
  // collects A, B and C.
  while (start != siblings.begin()) {
    std::shared_ptr<WindowObject> w = FindWindowObject(*start);
    if (w && (w->style & WS_GROUP)) break;
    --start;
  }
  for (auto it = start; it != siblings.end(); ++it) {
    std::shared_ptr<WindowObject> w = FindWindowObject(*it);
    if (!w) continue;
    // The start is exempt because it normally has WS_GROUP itself and would end the loop at once.
    if (it != start && (w->style & WS_GROUP)) break;
    if (IsRadio(*w)) group.push_back(*it);
  }
  return group;
}

}  // namespace kd5510::mfc
