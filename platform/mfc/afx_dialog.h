// CDialog: a modal dialog made from a registered template. DoModal creates
// the dialog and its controls on the calling thread, which becomes the
// dialog thread: it owns every control and runs every handler.
#pragma once

#include "platform/mfc/afx_wnd.h"

class CDialog : public CWnd {
 public:
  explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);

  // IDOK, IDCANCEL or what EndDialog gave; -1 when the template is missing
  // or unusable, or the thread was asked to quit.
  virtual INT_PTR DoModal();
  // Binds the controls and copies the fields to them (UpdateData(FALSE)).
  // TRUE puts the focus on the first control that takes it.
  virtual BOOL OnInitDialog();
  // UpdateData(TRUE), and only when it succeeds, EndDialog(IDOK).
  virtual void OnOK();
  virtual void OnCancel();
  void EndDialog(int nResult);

  BOOL OnCmdMsg(UINT nID, int nCode) override;

  CWnd* m_pParentWnd;

 protected:
  LRESULT HandleInitDialog(WPARAM, LPARAM);

  UINT m_nIDTemplate;

  DECLARE_MESSAGE_MAP()
};

class CDialogEx : public CDialog {
 public:
  explicit CDialogEx(UINT nIDTemplate, CWnd* pParentWnd = nullptr)
      : CDialog(nIDTemplate, pParentWnd) {}
};
