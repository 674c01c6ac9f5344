/*
 * Keeps a process-wide pointer to the application object and runs the thread's message loop. The
 * constructor claims the pointer and the destructor gives it up, so the object must exist before
 * AfxWinMain is called. AfxWinMain runs InitInstance and then Run, which takes messages from the
 * calling thread's queue and dispatches them to live windows. A quit message ends the loop, and
 * its code passes through exitCode_ to ExitInstance.
 */
#include "platform/mfc/afx_app.h"

#include <errno.h>

#include <atomic>

#include "platform/mfc/misuse.h"
#include "platform/mfc/window_core.h"

namespace {

std::atomic<CWinApp*> theApplication{nullptr};

std::string ProgramName() {
  std::string name = program_invocation_short_name;
  const std::size_t dot = name.rfind('.');
  // Only the last extension goes: "tool.v2.exe" becomes "tool.v2". A leading dot is kept, so
  // ".tool" does not turn into an empty name.
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

// The program's one module; resources are looked up by number in it.
HINSTANCE__* const kModule = reinterpret_cast<HINSTANCE__*>(static_cast<std::uintptr_t>(0x400000));

}  // namespace

BEGIN_MESSAGE_MAP(CWinApp, CWinThread)
END_MESSAGE_MAP()

CWinApp::CWinApp(LPCTSTR lpszAppName)
    : appName_(lpszAppName != nullptr ? lpszAppName : ProgramName()) {
  // Points into appName_, so any change to that string must set the pointer again.
  m_pszAppName = appName_.c_str();
  CWinApp* expected = nullptr;
  if (!theApplication.compare_exchange_strong(expected, this)) {
    kd5510::mfc::ReportMisuse("a second application object; the first one stays");
  }
}

CWinApp::~CWinApp() {
  CWinApp* self = this;
  // Clears the pointer only if it still names this object; destroying a rejected second object
  // leaves the first one registered.
  theApplication.compare_exchange_strong(self, nullptr);
}

BOOL CWinApp::InitInstance() { return TRUE; }

int CWinApp::Run() {
  std::shared_ptr<kd5510::mfc::ThreadQueue> queue = kd5510::mfc::ThreadQueue::ForCurrentThread();
  for (;;) {
    kd5510::mfc::QueuedMessage msg;
    const kd5510::mfc::ThreadQueue::Next next = queue->Wait(&msg);
    if (next == kd5510::mfc::ThreadQueue::Next::Quit) {
      exitCode_ = static_cast<int>(msg.wParam);
      break;
    }
    if (next != kd5510::mfc::ThreadQueue::Next::Message) continue;
    std::shared_ptr<kd5510::mfc::WindowObject> target = kd5510::mfc::FindWindowObject(msg.hwnd);
    // A message whose window is gone is dropped. The shared pointer keeps the window object in
    // memory while its handler runs, even if the handler destroys the window.
    if (target && target->alive) kd5510::mfc::Dispatch(*target, msg.message, msg.wParam, msg.lParam);
  }
  return ExitInstance();
}

int CWinApp::ExitInstance() { return exitCode_; }

void CWinApp::SetRegistryKey(LPCTSTR key) {
  registryKey_ = key == nullptr ? "" : key;
  // Assigning the string may move its storage, so the public pointer is refreshed after each
  // change.
  m_pszRegistryKey = registryKey_.c_str();
}

HICON CWinApp::LoadIcon(UINT id) const { return ::LoadIcon(kModule, MAKEINTRESOURCE(id)); }

void CWinApp::OnHelp() {}

CWinApp* AfxGetApp() { return theApplication.load(); }

LPCTSTR AfxGetAppName() {
  CWinApp* app = AfxGetApp();
  if (app != nullptr) return app->m_pszAppName;
  // Static, so the returned pointer stays valid after the call.
  static const std::string name = ProgramName();
  return name.c_str();
}

HINSTANCE AfxGetInstanceHandle() { return kModule; }
HINSTANCE AfxGetResourceHandle() { return kModule; }

int AfxMessageBox(LPCTSTR text, UINT type, UINT) {
  // Owned by the calling thread's dialog; from a worker, by the main window.
  std::shared_ptr<kd5510::mfc::WindowObject> dialog = kd5510::mfc::ActiveDialogOfCurrentThread();
  HWND owner = dialog ? dialog->hwnd : nullptr;
  CWinApp* app = AfxGetApp();
  if (owner == nullptr && app != nullptr && app->m_pMainWnd != nullptr) owner = app->m_pMainWnd->m_hWnd;
  return ::MessageBox(owner, text, AfxGetAppName(), type);
}

void AfxEnableControlContainer() {}

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* controls) {
  // Every control class is built in; only a malformed request fails.
  return controls != nullptr && controls->dwSize == sizeof(INITCOMMONCONTROLSEX) ? TRUE : FALSE;
}

int AfxWinMain() {
  CWinApp* app = AfxGetApp();
  if (app == nullptr) {
    kd5510::mfc::ReportMisuse("AfxWinMain without an application object");
    return -1;
  }
  // On this path the base ExitInstance returns 0, since only Run sets exitCode_.
  if (!app->InitInstance()) return app->ExitInstance();
  return app->Run();
}
