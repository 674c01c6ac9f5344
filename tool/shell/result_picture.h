// The pass or fail picture in the dialog's result picture control.
#pragma once

namespace kd5510 {

class CKD5510EfuseDlg;

// Shows control 1013, adds SS_BITMAP | SS_CENTERIMAGE to it and hands it
// bitmap 150 (ok nonzero) or 151. The bitmap it replaces is released; the
// one shown stays valid as long as the control shows it.
void ShowResultPicture(CKD5510EfuseDlg& dialog, int ok);

}  // namespace kd5510
