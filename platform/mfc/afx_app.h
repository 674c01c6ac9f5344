// The application object and the framework's global functions: the one
// CWinApp of the program, its name and resources, message boxes, and the
// start that runs InitInstance.
#pragma once

#include <string>

#include "platform/mfc/afx_thread.h"

constexpr UINT ID_HELP = 0xE146;
constexpr DWORD ICC_WIN95_CLASSES = 0x000000FF;

struct INITCOMMONCONTROLSEX {
  DWORD dwSize;
  DWORD dwICC;
};

class CWinApp : public CWinThread {
 public:
  // Becomes the program's application object. Without a name, the name is
  // the program file's, without its directory and extension.
  explicit CWinApp(LPCTSTR lpszAppName = nullptr);
  ~CWinApp() override;

  virtual BOOL InitInstance();
  // The thread's message loop, until a quit request; then ExitInstance.
  virtual int Run();
  virtual int ExitInstance();

  void SetRegistryKey(LPCTSTR key);
  HICON LoadIcon(UINT id) const;

  // The platform's help: the headless screen has no help viewer, so asking
  // for help shows nothing.
  afx_msg void OnHelp();

  LPCTSTR m_pszAppName = nullptr;
  LPCTSTR m_pszRegistryKey = nullptr;

 private:
  std::string appName_;
  std::string registryKey_;
  int exitCode_ = 0;

  DECLARE_MESSAGE_MAP()
};

class CWinAppEx : public CWinApp {
 public:
  explicit CWinAppEx(BOOL bResourceSmartUpdate = FALSE)
      : m_bResourceSmartUpdate(bResourceSmartUpdate) {}

  BOOL m_bResourceSmartUpdate;
};

CWinApp* AfxGetApp();
LPCTSTR AfxGetAppName();
HINSTANCE AfxGetInstanceHandle();
HINSTANCE AfxGetResourceHandle();
// A message box owned by the calling thread's dialog, titled with the
// application's name.
int AfxMessageBox(LPCTSTR text, UINT type = MB_OK, UINT helpId = 0);
void AfxEnableControlContainer();
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* controls);

// Runs the application object on the calling thread: InitInstance, then
// Run when it returned TRUE, else ExitInstance. Returns the exit code.
int AfxWinMain();
