#include "tool/shell/result_picture.h"

#include "tool/shell/dialog_ids.h"
#include "tool/shell/efuse_dlg.h"

namespace kd5510 {

void ShowResultPicture(CKD5510EfuseDlg& dialog, int ok) {
  CWnd* picture = dialog.GetDlgItem(IDC_RESULT_PICTURE);
  if (picture == nullptr) return;
  picture->ShowWindow(SW_SHOWNORMAL);
  picture->ModifyStyle(0, SS_BITMAP | SS_CENTERIMAGE);
  HBITMAP bitmap = ::LoadBitmap(AfxGetInstanceHandle(), MAKEINTRESOURCE(ok ? IDB_PASS : IDB_FAIL));
  auto replaced = reinterpret_cast<HBITMAP>(
      picture->SendMessage(STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap)));
  // The control no longer shows the old picture, so it may go.
  if (replaced != nullptr && replaced != bitmap) ::DeleteObject(replaced);
}

}  // namespace kd5510
