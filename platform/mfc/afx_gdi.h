// Rectangles and the device context of a paint: what the dialog's OnPaint
// uses to draw its icon while minimized.
#pragma once

#include "platform/mfc/gdi_objects.h"
#include "platform/mfc/window_api.h"

class CWnd;

class CRect : public RECT {
 public:
  CRect() = default;
  CRect(int l, int t, int r, int b) : RECT{l, t, r, b} {}
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  operator LPRECT() { return this; }  // NOLINT: as in the class library
};

class CDC {
 public:
  CDC() = default;
  CDC(const CDC&) = delete;
  CDC& operator=(const CDC&) = delete;

  HDC m_hDC = nullptr;
  HDC GetSafeHdc() const { return m_hDC; }
  BOOL DrawIcon(int x, int y, HICON icon) { return ::DrawIcon(m_hDC, x, y, icon); }
};

// Begins painting the window when made and ends it when it goes.
class CPaintDC : public CDC {
 public:
  explicit CPaintDC(CWnd* wnd);
  ~CPaintDC();

  PAINTSTRUCT m_ps;

 private:
  HWND hwnd_;
};
