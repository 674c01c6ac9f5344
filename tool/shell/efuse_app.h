// The application object: starts the common controls and shows the main
// dialog modally; when the dialog ends, so does the application. The
// program holds one, global (the executable defines it); the help command
// goes to the platform's help.
#pragma once

#include "platform/mfc/afxwin.h"

namespace kd5510 {

class CKD5510EfuseApp : public CWinAppEx {
 public:
  CKD5510EfuseApp() : CWinAppEx(TRUE) {}

  // Runs the dialog to its end and returns FALSE, so no message loop
  // follows.
  BOOL InitInstance() override;

  DECLARE_MESSAGE_MAP()
};

}  // namespace kd5510
