// The application object: starts the common controls and shows the main
// dialog modally; when the dialog ends, so does the application.
#pragma once

#include "platform/mfc/afxwin.h"

namespace kd5510 {

class CKD5510EfuseApp : public CWinAppEx {
 public:
  CKD5510EfuseApp() = default;

  // Runs the dialog to its end and returns FALSE, so no message loop
  // follows.
  BOOL InitInstance() override;
};

}  // namespace kd5510
