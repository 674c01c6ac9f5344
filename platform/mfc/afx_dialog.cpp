/*
 * Takes a modal dialog from its template to its result. DoModal creates the window, attaches this
 * object to it, sends WM_INITDIALOG, shows the window and stays in the modal loop until there is a
 * result. OnInitDialog fills the controls and OnOK reads them back, both through UpdateData.
 */
#include "platform/mfc/afx_dialog.h"

#include "platform/mfc/afx_app.h"
#include "platform/mfc/misuse.h"
#include "platform/mfc/resources.h"
#include "platform/mfc/window_core.h"

// OnOK and OnCancel are virtual, so these entries reach a derived class's overrides without
// entries of its own.
BEGIN_MESSAGE_MAP(CDialog, CWnd)
  ON_COMMAND(IDOK, &CDialog::OnOK)
  ON_COMMAND(IDCANCEL, &CDialog::OnCancel)
  ON_MESSAGE(WM_INITDIALOG, &CDialog::HandleInitDialog)
END_MESSAGE_MAP()

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd)
    : m_pParentWnd(pParentWnd), m_nIDTemplate(nIDTemplate) {}

namespace {

// The first control in tab order that can take the focus.
HWND FirstTabStop(HWND dialog) {
  // The handle travels as an LRESULT; 0, for no match or no answer from the window, becomes a null
  // handle.
  return reinterpret_cast<HWND>(
      kd5510::mfc::OnWindowThread(dialog, [](kd5510::mfc::WindowObject& w) -> LRESULT {
        for (HWND child : w.children) {
          auto c = kd5510::mfc::FindWindowObject(child);
          if (c && (c->style & WS_TABSTOP) && (c->style & WS_VISIBLE) &&
              !(c->style & WS_DISABLED)) {
            return reinterpret_cast<LRESULT>(child);
          }
        }
        return 0;
      }).value_or(0));
}

}  // namespace

INT_PTR CDialog::DoModal() {
  std::optional<kd5510::mfc::DialogTemplate> tmpl =
      kd5510::mfc::ResourceRegistry::Instance().FindDialog(m_nIDTemplate);
  if (!tmpl) {
    kd5510::mfc::ReportMisuse("dialog template " + std::to_string(m_nIDTemplate) +
                              " is not registered");
    return -1;
  }
  HWND hwnd = kd5510::mfc::CreateDialogFromTemplate(*tmpl);
  if (hwnd == nullptr) return -1;
  // Has to come before WM_INITDIALOG, or the message would not reach this object's message map.
  if (!SubclassWindow(hwnd)) {
    ::DestroyWindow(hwnd);
    return -1;
  }
  // An OnInitDialog that sets the focus itself returns FALSE, so that its choice is not overridden
  // here.
  if (SendMessage(WM_INITDIALOG) != FALSE) {
    HWND first = FirstTabStop(hwnd);
    if (first != nullptr) ::SetFocus(first);
  }
  ::ShowWindow(hwnd, SW_SHOWNORMAL);
  const INT_PTR result = kd5510::mfc::RunModalLoop(hwnd);
  ::DestroyWindow(hwnd);
  return result;
}

// The result becomes the reply to DoModal's SendMessage and decides who sets the focus.
LRESULT CDialog::HandleInitDialog(WPARAM, LPARAM) { return OnInitDialog(); }

BOOL CDialog::OnInitDialog() {
  UpdateData(FALSE);
  return TRUE;
}

void CDialog::OnOK() {
  // A failed validation leaves the dialog open for the user to correct the entry.
  if (!UpdateData(TRUE)) return;
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

void CDialog::EndDialog(int nResult) { ::EndDialog(m_hWnd, nResult); }

BOOL CDialog::OnCmdMsg(UINT nID, int nCode) {
  if (CWnd::OnCmdMsg(nID, nCode)) return TRUE;
  // Commands the dialog does not take go on to the application.
  CWinApp* app = AfxGetApp();
  return app != nullptr && app->OnCmdMsg(nID, nCode);
}
