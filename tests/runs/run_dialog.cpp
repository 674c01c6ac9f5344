/*
 * Sends IDC_DUMP clicks to DumpingDlg::OnDump; other messages fall through to CKD5510EfuseDlg's
 * map.
 */
#include "tests/runs/run_dialog.h"

namespace kd5510::testing {

BEGIN_MESSAGE_MAP(DumpingDlg, CKD5510EfuseDlg)
  ON_BN_CLICKED(IDC_DUMP, &DumpingDlg::OnDump)
END_MESSAGE_MAP()

}  // namespace kd5510::testing
