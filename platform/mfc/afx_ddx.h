// Dialog data exchange and validation: DoDataExchange lists the steps, and
// UpdateData runs them in one direction. A failed validation shows its
// warning, moves the focus to the control and ends the exchange there: the
// steps after it do nothing, so their fields keep their values.
#pragma once

#include "platform/mfc/afx_wnd.h"

// The warning of DDV_MaxChars, with the limit in place of %1.
constexpr char AFX_IDP_PARSE_STRING_SIZE_TEXT[] = "Enter no more than %1 characters.";

class CDataExchange {
 public:
  CDataExchange(CWnd* dialog, BOOL bSaveAndValidate)
      : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(dialog) {}

  BOOL m_bSaveAndValidate;  // TRUE: controls to fields
  CWnd* m_pDlgWnd;
  int m_idLastControl = 0;
  BOOL m_bEditLastControl = FALSE;

  // The control's window, remembered as the one later validation is about;
  // a missing control fails the exchange (and is reported).
  HWND PrepareCtrl(int nIDC);
  HWND PrepareEditCtrl(int nIDC);
  void Fail();
  bool Failed() const { return failed_; }

 private:
  bool failed_ = false;
};

void DDX_Text(CDataExchange* pDX, int nIDC, CString& value);
void DDV_MaxChars(CDataExchange* pDX, const CString& value, int nChars);
// Fields to controls: a value outside 0..2 is first set to 0.
void DDX_Check(CDataExchange* pDX, int nIDC, int& value);
// nIDC is the group's first radio button (WS_GROUP); value is the position
// of the checked button in the group, -1 for none.
void DDX_Radio(CDataExchange* pDX, int nIDC, int& value);
// Attaches the control object to the control, once.
void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& control);

// Replaces every %1 in the format with the argument.
void AfxFormatString1(CString& out, LPCTSTR format, LPCTSTR argument);
