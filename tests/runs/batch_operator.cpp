// An operator at the bench, as a program of its own so that a test can kill
// it: the dialog starts in the working directory (settings loaded, adapters
// searched, "Select All" selected), "Program" starts an efuse run, and the
// program waits for it. Prints the message text; exits 0 for the pass
// picture, 1 for the fail picture, 2 when the dialog never came up.
#include <cstdio>
#include <string>

#include "platform/mfc/headless/headless_session.h"
#include "tool/efuse/program_threads.h"
#include "tool/efuse/run_stop.h"
#include "tool/shell/dialog_ids.h"
#include "tool/shell/efuse_dlg.h"

int main() {
  using namespace kd5510;
  CKD5510EfuseDlg dialog;  // before the session: the dialog thread ends first
  mfc::HeadlessSession session;
  session.Start([&dialog] { return static_cast<int>(dialog.DoModal()); });
  mfc::DialogDriver& driver = session.Driver();
  if (!driver.WaitForDialog() || !driver.WaitIdle()) return 2;

  if (CWnd* program = dialog.GetDlgItem(IDC_PROGRAM)) program->EnableWindow(FALSE);
  ClearRunStop(dialog);
  CWinThread* worker =
      AfxBeginThread(EfuseProgramThread, &dialog, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
  if (worker == nullptr) return 2;
  worker->m_bAutoDelete = FALSE;
  worker->ResumeThread();
  while (WaitForSingleObject(worker->m_hThread, 1000) == WAIT_TIMEOUT) {
  }
  delete worker;
  if (!driver.WaitIdle()) return 2;

  const std::string text = driver.Text(IDC_MESSAGE).value_or("");
  for (size_t k = 0; k < text.size(); ++k) {
    if (text[k] == '\r' && k + 1 < text.size() && text[k + 1] == '\n') continue;
    std::fputc(text[k], stdout);
  }
  const auto picture = driver.Picture(IDC_RESULT_PICTURE);
  return picture && picture->resourceId == IDB_PASS ? 0 : 1;
}
