/*
 * Moves values between a dialog's controls and its fields, in the direction m_bSaveAndValidate
 * gives. UpdateData creates one CDataExchange, hands it to DoDataExchange and turns its failure
 * flag into the result. The DDX functions look up their control through that object, which
 * remembers it, so DDV_MaxChars must come directly after the DDX_Text of the same control.
 */
#include "platform/mfc/afx_ddx.h"

#include "platform/mfc/afx_app.h"
#include "platform/mfc/misuse.h"
#include "platform/mfc/window_core.h"

HWND CDataExchange::PrepareCtrl(int nIDC) {
  HWND control = ::GetDlgItem(m_pDlgWnd->m_hWnd, nIDC);
  if (control == nullptr) {
    kd5510::mfc::ReportMisuse("data exchange names control " + std::to_string(nIDC) +
                              ", which the dialog does not have");
    // Set directly, not through Fail, which would move the focus to the control of an earlier
    // step.
    failed_ = true;
    return nullptr;
  }
  m_idLastControl = nIDC;
  m_bEditLastControl = FALSE;
  return control;
}

HWND CDataExchange::PrepareEditCtrl(int nIDC) {
  HWND control = PrepareCtrl(nIDC);
  // Must follow PrepareCtrl, which resets this flag for every control it finds.
  if (control != nullptr) m_bEditLastControl = TRUE;
  return control;
}

void CDataExchange::Fail() {
  // Zero means that no control has been prepared yet, so there is none to focus.
  if (m_idLastControl != 0) {
    HWND control = ::GetDlgItem(m_pDlgWnd->m_hWnd, m_idLastControl);
    if (control != nullptr) ::SetFocus(control);
  }
  failed_ = true;
}

BOOL CWnd::UpdateData(BOOL bSaveAndValidate) {
  CDataExchange exchange(this, bSaveAndValidate);
  DoDataExchange(&exchange);
  return exchange.Failed() ? FALSE : TRUE;
}

void DDX_Text(CDataExchange* pDX, int nIDC, CString& value) {
  if (pDX->Failed()) return;
  HWND control = pDX->PrepareEditCtrl(nIDC);
  if (control == nullptr) return;
  if (pDX->m_bSaveAndValidate) {
    CWnd::FromHandle(control)->GetWindowText(value);
  } else {
    ::SetWindowText(control, value);
  }
}

void DDV_MaxChars(CDataExchange* pDX, const CString& value, int nChars) {
  if (pDX->Failed()) return;
  if (pDX->m_bSaveAndValidate) {
    // The limit itself is allowed: with nChars 5, five characters pass and six bring up "Enter no
    // more than 5 characters."
    if (value.GetLength() <= nChars) return;
    CString limit;
    limit.Format("%d", nChars);
    CString warning;
    AfxFormatString1(warning, AFX_IDP_PARSE_STRING_SIZE_TEXT, limit);
    AfxMessageBox(warning, MB_ICONEXCLAMATION);
    // Comes after the message box, so the control gets the focus once the box has closed.
    pDX->Fail();
  } else if (pDX->m_idLastControl != 0 && pDX->m_bEditLastControl) {
    // The limit becomes the control's typing limit.
    HWND control = ::GetDlgItem(pDX->m_pDlgWnd->m_hWnd, pDX->m_idLastControl);
    ::SendMessage(control, EM_LIMITTEXT, static_cast<WPARAM>(nChars));
  }
}

void DDX_Check(CDataExchange* pDX, int nIDC, int& value) {
  if (pDX->Failed()) return;
  HWND control = pDX->PrepareCtrl(nIDC);
  if (control == nullptr) return;
  if (pDX->m_bSaveAndValidate) {
    value = static_cast<int>(::SendMessage(control, BM_GETCHECK));
  } else {
    // value is a reference, so the dialog's field is corrected too, not just the control.
    if (value < 0 || value > 2) value = 0;
    ::SendMessage(control, BM_SETCHECK, static_cast<WPARAM>(value));
  }
}

void DDX_Radio(CDataExchange* pDX, int nIDC, int& value) {
  if (pDX->Failed()) return;
  HWND first = pDX->PrepareCtrl(nIDC);
  if (first == nullptr) return;
  std::vector<HWND> group;
  kd5510::mfc::OnWindowThread(first, [&group](kd5510::mfc::WindowObject& w) -> LRESULT {
    // Without WS_GROUP the list stays empty, and the check below fails the exchange.
    if (w.style & WS_GROUP) group = kd5510::mfc::RadioGroupOf(w);
    return 0;
  });
  if (group.empty() || group.front() != first) {
    kd5510::mfc::ReportMisuse("DDX_Radio: control " + std::to_string(nIDC) +
                              " is not the first radio button of a group");
    pDX->Fail();
    return;
  }
  if (pDX->m_bSaveAndValidate) {
    value = -1;
    for (std::size_t i = 0; i < group.size(); ++i) {
      // The loop does not stop at a match, so if several buttons are checked the last one counts.
      // With only the second of three checked, value is 1.
      if (::SendMessage(group[i], BM_GETCHECK) != BST_UNCHECKED) value = static_cast<int>(i);
    }
  } else {
    // Each button is set, which also clears the earlier choice: value 1 in a group of three sends
    // unchecked, checked, unchecked. A value of -1 matches no position and clears them all.
    for (std::size_t i = 0; i < group.size(); ++i) {
      ::SendMessage(group[i], BM_SETCHECK,
                    static_cast<int>(i) == value ? BST_CHECKED : BST_UNCHECKED);
    }
  }
}

void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& control) {
  if (pDX->Failed()) return;
  // Later exchanges stop here because the object is already attached. The remembered control then
  // stays that of the step before.
  if (control.m_hWnd != nullptr) return;
  HWND window = pDX->PrepareCtrl(nIDC);
  if (window == nullptr) return;
  if (!control.SubclassWindow(window)) pDX->Fail();
}

void AfxFormatString1(CString& out, LPCTSTR format, LPCTSTR argument) {
  out = format;
  // Replace does not search the inserted text again, so an argument that itself contains "%1" is
  // kept as it is.
  out.Replace("%1", argument);
}
