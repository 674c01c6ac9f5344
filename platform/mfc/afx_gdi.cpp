/*
 * Ties BeginPaint and EndPaint to one object's lifetime, skipping EndPaint without a context.
 */
#include "platform/mfc/afx_gdi.h"

#include "platform/mfc/afx_wnd.h"

CPaintDC::CPaintDC(CWnd* wnd) : hwnd_(wnd->m_hWnd) { m_hDC = ::BeginPaint(hwnd_, &m_ps); }

CPaintDC::~CPaintDC() {
  if (m_hDC != nullptr) ::EndPaint(hwnd_, &m_ps);
}
