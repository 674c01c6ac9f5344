// The control classes the tool uses: thin wrappers that send the control's
// messages to its window.
#pragma once

#include "platform/mfc/afx_wnd.h"

class CComboBox : public CWnd {
 public:
  int GetCount() const;
  int GetCurSel() const;
  int SetCurSel(int index);
  int GetLBText(int index, LPTSTR buffer) const;
  void GetLBText(int index, CString& text) const;
  int GetLBTextLen(int index) const;
  int AddString(LPCTSTR text);
  int InsertString(int index, LPCTSTR text);
  int DeleteString(UINT index);
  void ResetContent();
};

class CEdit : public CWnd {
 public:
  void SetLimitText(UINT limit);
  void LimitText(int limit = 0);
  UINT GetLimitText() const;
};

class CButton : public CWnd {
 public:
  int GetCheck() const;
  void SetCheck(int check);
};

class CStatic : public CWnd {
 public:
  // Needs SS_BITMAP; returns the bitmap shown before, which the caller may
  // then delete.
  HBITMAP SetBitmap(HBITMAP bitmap);
  HBITMAP GetBitmap() const;
};
