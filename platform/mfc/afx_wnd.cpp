/*
 * Carries messages from a window to the handlers of its object and gives the object its window
 * functions. WindowProc notes the current message, OnWndMsg looks for a handler in the chained
 * message maps, and whatever none takes goes on to DefWindowProc. Attaching links both sides,
 * w.permanent to the object and m_hWnd to the window, and detaching must clear both. Work on a
 * window's own data runs inside OnWindowThread, and most other methods pass m_hWnd to the global
 * function of the same name.
 */
#include "platform/mfc/afx_wnd.h"

#include <vector>

#include "platform/mfc/afx_app.h"
#include "platform/mfc/misuse.h"
#include "platform/mfc/window_core.h"

using kd5510::mfc::OnWindowThread;
using kd5510::mfc::WindowObject;

// ---- CCmdTarget ----------------------------------------------------------

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
  // The root of the chain of maps: an entry with message 0 ends a table, and a null base function
  // ends the search.
  static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr}};
  static const AFX_MSGMAP map = {nullptr, &entries[0]};
  return &map;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

// Searches the most derived map first and then its bases, so an entry in a derived class hides a
// base entry for the same message. For a command the code must match and the id must lie in the
// entry's range, both ends included: nID 100 with nLastID 105 takes 103 but not 106.
const AFX_MSGMAP_ENTRY* CCmdTarget::FindMessageEntry(UINT message, UINT code, UINT id) const {
  for (const AFX_MSGMAP* map = GetMessageMap(); map != nullptr;
       map = map->pfnGetBaseMap == nullptr ? nullptr : map->pfnGetBaseMap()) {
    for (const AFX_MSGMAP_ENTRY* entry = map->lpEntries; entry->nMessage != 0; ++entry) {
      if (entry->nMessage != message) continue;
      if (message != WM_COMMAND) return entry;
      if (entry->nCode == code && entry->nID <= id && id <= entry->nLastID) return entry;
    }
  }
  return nullptr;
}

// TRUE means that an entry was found and called; what the handler returns is dropped.
BOOL CCmdTarget::OnCmdMsg(UINT nID, int nCode) {
  const AFX_MSGMAP_ENTRY* entry = FindMessageEntry(WM_COMMAND, static_cast<UINT>(nCode), nID);
  if (entry == nullptr) return FALSE;
  entry->pfn(this, nID, 0, 0);
  return TRUE;
}

// ---- CWnd: attachment ----------------------------------------------------

BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
END_MESSAGE_MAP()

CWnd::~CWnd() {
  // Leaving the link in place would leave w.permanent pointing at a dead object. If the window
  // went first, FrameworkWindowGone has already cleared m_hWnd and nothing is left to undo.
  if (m_hWnd != nullptr) UnsubclassWindow();
}

// The attached object wins over the wrapper. A wrapper is made at the first request and kept in
// the window, so later calls give the same pointer until an object is attached. The pointer
// travels as an LRESULT, and no result from the visit becomes nullptr.
CWnd* CWnd::FromHandle(HWND hwnd) {
  return reinterpret_cast<CWnd*>(OnWindowThread(hwnd, [](WindowObject& w) -> LRESULT {
    if (w.permanent != nullptr) return reinterpret_cast<LRESULT>(w.permanent);
    if (w.temporary == nullptr) w.temporary = kd5510::mfc::MakeTemporaryWrapper(w.hwnd, w.cls);
    return reinterpret_cast<LRESULT>(w.temporary);
  }).value_or(0));
}

BOOL CWnd::SubclassWindow(HWND hwnd) {
  if (m_hWnd != nullptr) {
    kd5510::mfc::ReportMisuse("a window object is attached to one window at a time");
    return FALSE;
  }
  const LRESULT ok = OnWindowThread(hwnd, [this](WindowObject& w) -> LRESULT {
    // Checked and set in the same visit to the window's thread, so of two objects attaching at
    // once only one gets the window. On refusal m_hWnd stays null.
    if (w.permanent != nullptr) {
      kd5510::mfc::ReportMisuse("control " + std::to_string(w.id) + " already has a window object");
      return FALSE;
    }
    w.permanent = this;
    m_hWnd = w.hwnd;
    return TRUE;
  }).value_or(FALSE);
  return static_cast<BOOL>(ok);
}

// parent must not be null, since its m_hWnd is read unchecked.
BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent) {
  HWND control = ::GetDlgItem(parent->m_hWnd, static_cast<int>(id));
  if (control == nullptr) {
    kd5510::mfc::ReportMisuse("no control " + std::to_string(id) + " in the dialog");
    return FALSE;
  }
  return SubclassWindow(control);
}

HWND CWnd::UnsubclassWindow() {
  HWND hwnd = m_hWnd;
  OnWindowThread(hwnd, [this](WindowObject& w) -> LRESULT {
    // Clears only its own link, so an object that is not the attached one cannot detach the one
    // that is.
    if (w.permanent == this) w.permanent = nullptr;
    return 0;
  });
  m_hWnd = nullptr;
  return hwnd;
}

namespace kd5510::mfc {

LRESULT CallFrameworkWindowProc(CWnd* wnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return wnd->WindowProc(message, wParam, lParam);
}

void FrameworkWindowGone(CWnd* wnd, bool temporary) {
  // Cleared before the delete, so that ~CWnd does not try to detach from a window that is going.
  // An attached object is not deleted here; it merely loses its window.
  wnd->m_hWnd = nullptr;
  if (temporary) delete wnd;
}

}  // namespace kd5510::mfc

// ---- CWnd: messages ------------------------------------------------------

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // A handler may cause another message to the same object before it calls Default(). Restoring
  // the saved values afterwards makes Default() act on the outer message again.
  const CurrentMessage saved = current_;
  current_ = CurrentMessage{message, wParam, lParam};
  LRESULT result = 0;
  if (!OnWndMsg(message, wParam, lParam, &result)) result = DefWindowProc(message, wParam, lParam);
  current_ = saved;
  return result;
}

// FALSE sends the message on to DefWindowProc. A handler that was found counts as handling the
// message even if it returns 0.
BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  if (message == WM_COMMAND) {
    if (!OnCommand(wParam, lParam)) return FALSE;
    *result = 0;
    return TRUE;
  }
  const AFX_MSGMAP_ENTRY* entry = FindMessageEntry(message, 0, 0);
  if (entry == nullptr) return FALSE;
  *result = entry->pfn(this, 0, wParam, lParam);
  return TRUE;
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM) {
  // The low word is the control id and the high word the notification code: 0x00010064 means id
  // 100 with code 1.
  return OnCmdMsg(LOWORD(wParam), HIWORD(wParam));
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // The shared_ptr keeps the window's data in place during default processing, even if that ends
  // the window.
  std::shared_ptr<WindowObject> window = kd5510::mfc::FindWindowObject(m_hWnd);
  if (!window || !window->alive) return 0;
  return kd5510::mfc::DefaultWindowProc(*window, message, wParam, lParam);
}

LRESULT CWnd::Default() { return DefWindowProc(current_.message, current_.wParam, current_.lParam); }

void CWnd::DoDataExchange(CDataExchange*) {}

BOOL CWnd::DestroyWindow() { return ::DestroyWindow(m_hWnd); }

// These ignore their own arguments: Default() repeats the message with the values WindowProc
// stored in current_.
void CWnd::OnPaint() { Default(); }
void CWnd::OnClose() { Default(); }
void CWnd::OnTimer(UINT_PTR) { Default(); }
HCURSOR CWnd::OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(Default()); }

// ---- CWnd: window functions ----------------------------------------------

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) const {
  return ::SendMessage(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) const {
  return ::PostMessage(m_hWnd, message, wParam, lParam);
}

void CWnd::SetWindowText(LPCTSTR text) { ::SetWindowText(m_hWnd, text); }

int CWnd::GetWindowText(LPTSTR buffer, int capacity) const {
  return ::GetWindowText(m_hWnd, buffer, capacity);
}

namespace {

// Length and text in one visit to the window's thread, so a text changed in
// between cannot be cut.
CString TextOf(HWND hwnd) {
  std::string copy;
  OnWindowThread(hwnd, [&copy](WindowObject& w) -> LRESULT {
    const LRESULT length = kd5510::mfc::Dispatch(w, WM_GETTEXTLENGTH, 0, 0);
    // One byte more than the length, because the capacity given to WM_GETTEXT counts the NUL. A
    // text of 5 characters gets 6 bytes, and the returned 5 then cuts the NUL off again.
    copy.assign(static_cast<std::size_t>(length) + 1, '\0');
    const LRESULT got = kd5510::mfc::Dispatch(w, WM_GETTEXT, copy.size(),
                                              reinterpret_cast<LPARAM>(copy.data()));
    copy.resize(static_cast<std::size_t>(got));
    return 0;
  });
  return CString(copy);
}

}  // namespace

void CWnd::GetWindowText(CString& text) const { text = TextOf(m_hWnd); }

int CWnd::GetWindowTextLength() const { return ::GetWindowTextLength(m_hWnd); }

CWnd* CWnd::GetDlgItem(int id) const {
  HWND control = ::GetDlgItem(m_hWnd, id);
  return control == nullptr ? nullptr : FromHandle(control);
}

void CWnd::SetDlgItemText(int id, LPCTSTR text) { ::SetDlgItemText(m_hWnd, id, text); }

// A missing control gives empty text and 0, the same as a control that is empty.
int CWnd::GetDlgItemText(int id, CString& text) const {
  HWND control = ::GetDlgItem(m_hWnd, id);
  text = control == nullptr ? CString() : TextOf(control);
  return text.GetLength();
}

int CWnd::GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }

CWnd* CWnd::GetParent() const {
  HWND parent = ::GetParent(m_hWnd);
  return parent == nullptr ? nullptr : FromHandle(parent);
}

BOOL CWnd::EnableWindow(BOOL enable) { return ::EnableWindow(m_hWnd, enable); }
BOOL CWnd::IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
BOOL CWnd::ShowWindow(int command) { return ::ShowWindow(m_hWnd, command); }
BOOL CWnd::IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
BOOL CWnd::IsIconic() const { return ::IsIconic(m_hWnd); }

CWnd* CWnd::SetFocus() {
  HWND previous = ::SetFocus(m_hWnd);
  return previous == nullptr ? nullptr : FromHandle(previous);
}

CWnd* CWnd::GetFocus() {
  HWND focus = ::GetFocus();
  return focus == nullptr ? nullptr : FromHandle(focus);
}

DWORD CWnd::GetStyle() const { return static_cast<DWORD>(::GetWindowLong(m_hWnd, GWL_STYLE)); }

BOOL CWnd::ModifyStyle(DWORD remove, DWORD add, UINT) {
  // One visit, so two threads changing different bits cannot lose either.
  return static_cast<BOOL>(OnWindowThread(m_hWnd, [remove, add](WindowObject& w) -> LRESULT {
    // Bits are removed before others are added, so a bit named in both ends up set: style 6 with
    // remove 2 and add 1 gives 5. An unchanged style returns FALSE and tells the backend nothing.
    const DWORD style = (w.style & ~remove) | add;
    if (style == w.style) return FALSE;
    w.style = style;
    kd5510::mfc::Publish(w);
    return TRUE;
  }).value_or(FALSE));
}

void CWnd::CheckDlgButton(int id, UINT check) { ::CheckDlgButton(m_hWnd, id, check); }
UINT CWnd::IsDlgButtonChecked(int id) const { return ::IsDlgButtonChecked(m_hWnd, id); }
void CWnd::CheckRadioButton(int firstId, int lastId, int checkId) {
  ::CheckRadioButton(m_hWnd, firstId, lastId, checkId);
}

UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT elapseMs, TIMERPROC proc) {
  return ::SetTimer(m_hWnd, id, elapseMs, proc);
}

BOOL CWnd::KillTimer(UINT_PTR id) { return ::KillTimer(m_hWnd, id); }

HICON CWnd::SetIcon(HICON icon, BOOL bigIcon) {
  return reinterpret_cast<HICON>(SendMessage(WM_SETICON, bigIcon ? ICON_BIG : ICON_SMALL,
                                             reinterpret_cast<LPARAM>(icon)));
}

HICON CWnd::GetIcon(BOOL bigIcon) const {
  return reinterpret_cast<HICON>(SendMessage(WM_GETICON, bigIcon ? ICON_BIG : ICON_SMALL));
}

void CWnd::GetClientRect(LPRECT rect) const { ::GetClientRect(m_hWnd, rect); }

void CWnd::Invalidate(BOOL erase) { ::InvalidateRect(m_hWnd, nullptr, erase); }

int CWnd::MessageBox(LPCTSTR text, LPCTSTR caption, UINT type) {
  // A null caption shows the application's name instead.
  return ::MessageBox(m_hWnd, text, caption == nullptr ? AfxGetAppName() : caption, type);
}
