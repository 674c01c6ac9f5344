/*
 * Sets up common controls and the control container before any window exists, then lives as long
 * as one heap-held dialog: DoModal returns only when that dialog has ended.
 */
#include "tool/shell/efuse_app.h"

#include <memory>

#include "tool/shell/dialog_texts.h"
#include "tool/shell/efuse_dlg.h"

namespace kd5510 {

BEGIN_MESSAGE_MAP(CKD5510EfuseApp, CWinAppEx)
  ON_COMMAND(ID_HELP, &CWinApp::OnHelp)
END_MESSAGE_MAP()

BOOL CKD5510EfuseApp::InitInstance() {
  INITCOMMONCONTROLSEX controls;
  controls.dwSize = sizeof(controls);
  controls.dwICC = ICC_WIN95_CLASSES;
  InitCommonControlsEx(&controls);

  CWinAppEx::InitInstance();
  AfxEnableControlContainer();
  SetRegistryKey(APP_REGISTRY_KEY);

  auto dialog = std::make_unique<CKD5510EfuseDlg>();
  // Has to precede DoModal, whose OnInitDialog starts the watcher only if this is set.
  dialog->WatchDeviceChanges(true);
  m_pMainWnd = dialog.get();
  dialog->DoModal();
  // Destroying the dialog closes every adapter handle it holds.
  m_pMainWnd = nullptr;
  dialog.reset();
  return FALSE;
}

}  // namespace kd5510
