/*
 * Turns calls on control objects into window messages and casts the replies back to the types
 * callers expect. Combo box calls that go through ComboQuery answer CB_ERR when no reply comes;
 * the other calls use the wrapper's own SendMessage. MakeTemporaryWrapper works the other way
 * round, choosing a wrapper class for a bare window handle.
 */
#include "platform/mfc/afx_controls.h"

#include "platform/mfc/window_core.h"

int CComboBox::GetCount() const { return static_cast<int>(SendMessage(CB_GETCOUNT)); }

namespace {

// A missing window answers CB_ERR, never a position.
int ComboQuery(HWND combo, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
  // An absent reply must not become 0, which callers would read as the first entry.
  return static_cast<int>(kd5510::mfc::TrySendMessage(combo, message, wParam, lParam).value_or(CB_ERR));
}

}  // namespace

int CComboBox::GetCurSel() const { return ComboQuery(m_hWnd, CB_GETCURSEL); }

int CComboBox::SetCurSel(int index) {
  // An index of -1 becomes a very large WPARAM here, so the receiver must cast it back to int to
  // see -1.
  return static_cast<int>(SendMessage(CB_SETCURSEL, static_cast<WPARAM>(index)));
}

int CComboBox::GetLBText(int index, LPTSTR buffer) const {
  // No buffer size is passed: the caller must provide room for GetLBTextLen(index) characters plus
  // the terminator.
  return ComboQuery(m_hWnd, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(buffer));
}

void CComboBox::GetLBText(int index, CString& text) const {
  // Length and text in one visit, so the entry cannot change in between.
  std::string copy;
  // The lambda fills copy by reference, so this relies on OnWindowThread returning only after the
  // lambda has run.
  kd5510::mfc::OnWindowThread(m_hWnd, [&](kd5510::mfc::WindowObject& w) -> LRESULT {
    const LRESULT length =
        kd5510::mfc::Dispatch(w, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
    // A bad index leaves copy empty, so the caller's text is cleared instead of keeping its old
    // value.
    if (length == CB_ERR) return 0;
    // The extra character takes the terminator: a 5-character entry gets 6 bytes, and the resize
    // below brings it back to 5.
    copy.assign(static_cast<std::size_t>(length) + 1, '\0');
    kd5510::mfc::Dispatch(w, CB_GETLBTEXT, static_cast<WPARAM>(index),
                          reinterpret_cast<LPARAM>(copy.data()));
    copy.resize(static_cast<std::size_t>(length));
    return 0;
  });
  text = CString(copy);
}

int CComboBox::GetLBTextLen(int index) const {
  return ComboQuery(m_hWnd, CB_GETLBTEXTLEN, static_cast<WPARAM>(index));
}

int CComboBox::AddString(LPCTSTR text) {
  return ComboQuery(m_hWnd, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
}

int CComboBox::InsertString(int index, LPCTSTR text) {
  return ComboQuery(m_hWnd, CB_INSERTSTRING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text));
}

int CComboBox::DeleteString(UINT index) { return ComboQuery(m_hWnd, CB_DELETESTRING, index); }

void CComboBox::ResetContent() { SendMessage(CB_RESETCONTENT); }

void CEdit::SetLimitText(UINT limit) { SendMessage(EM_LIMITTEXT, limit); }

void CEdit::LimitText(int limit) { SendMessage(EM_LIMITTEXT, static_cast<WPARAM>(limit)); }

UINT CEdit::GetLimitText() const { return static_cast<UINT>(SendMessage(EM_GETLIMITTEXT)); }

int CButton::GetCheck() const { return static_cast<int>(SendMessage(BM_GETCHECK)); }

void CButton::SetCheck(int check) { SendMessage(BM_SETCHECK, static_cast<WPARAM>(check)); }

HBITMAP CStatic::SetBitmap(HBITMAP bitmap) {
  return reinterpret_cast<HBITMAP>(
      SendMessage(STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap)));
}

HBITMAP CStatic::GetBitmap() const {
  return reinterpret_cast<HBITMAP>(SendMessage(STM_GETIMAGE, IMAGE_BITMAP));
}

namespace kd5510::mfc {

// The caller receives a newly allocated wrapper and is responsible for its lifetime. A new
// ControlClass value needs its own case, or wrapper would still be null when m_hWnd is set.
CWnd* MakeTemporaryWrapper(HWND hwnd, ControlClass cls) {
  CWnd* wrapper = nullptr;
  switch (cls) {
    case ControlClass::ComboBox: wrapper = new CComboBox; break;
    case ControlClass::Edit: wrapper = new CEdit; break;
    case ControlClass::Button: wrapper = new CButton; break;
    case ControlClass::Static: wrapper = new CStatic; break;
    // A plain CWnd serves here because CDialog cannot be constructed without a template id.
    case ControlClass::Dialog: wrapper = new CWnd; break;
  }
  wrapper->m_hWnd = hwnd;
  return wrapper;
}

}  // namespace kd5510::mfc
