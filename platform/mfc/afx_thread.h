// Worker threads: CWinThread made by AfxBeginThread, and the thread
// functions of the platform on its handle. A thread cannot be ended from
// outside; a caller that must stop one asks it to stop and waits for it.
#pragma once

#include <memory>

#include "platform/mfc/afx_msgmap.h"
#include "platform/mfc/afx_wnd.h"

constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr DWORD CREATE_SUSPENDED = 0x00000004;
constexpr DWORD STILL_ACTIVE = 259;
constexpr DWORD WAIT_OBJECT_0 = 0x00000000;
constexpr DWORD WAIT_TIMEOUT = 0x00000102;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

typedef UINT (*AFX_THREADPROC)(LPVOID);

namespace kd5510::mfc {
struct ThreadState;
}

class CWinThread : public CCmdTarget {
 public:
  CWinThread();
  // Closes the thread handle. A thread still running goes on without its
  // object, as after CloseHandle.
  ~CWinThread() override;

  // Returns the suspend count before the call, 0xFFFFFFFF for an object
  // that has no thread.
  DWORD ResumeThread();
  operator HANDLE() const { return m_hThread; }  // NOLINT: as in the class library

  // TRUE (the default): the object deletes itself when its thread ends.
  BOOL m_bAutoDelete = TRUE;
  HANDLE m_hThread = nullptr;
  DWORD m_nThreadID = 0;
  CWnd* m_pMainWnd = nullptr;

 private:
  friend CWinThread* AfxBeginThread(AFX_THREADPROC, LPVOID, int, UINT, DWORD, void*);
  std::shared_ptr<kd5510::mfc::ThreadState> state_;
};

// Starts pfn(param) on a new thread, at once or, with CREATE_SUSPENDED,
// when resumed. Priority and stack size are accepted and not used. nullptr
// when no thread can be started.
CWinThread* AfxBeginThread(AFX_THREADPROC pfn, LPVOID param,
                           int priority = THREAD_PRIORITY_NORMAL, UINT stackSize = 0,
                           DWORD createFlags = 0, void* securityAttributes = nullptr);

DWORD ResumeThread(HANDLE thread);
// STILL_ACTIVE while the thread runs, then its function's return value.
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
// WAIT_OBJECT_0 once the thread has ended, WAIT_TIMEOUT, or WAIT_FAILED for
// a handle that is not a thread's.
DWORD WaitForSingleObject(HANDLE thread, DWORD timeoutMs);
// The same wait for the dialog thread: calls that other threads send to its
// windows are carried out meanwhile, so a worker that is setting a control's
// text when the dialog waits for it does not wait forever.
DWORD MsgWaitForSingleObject(HANDLE thread, DWORD timeoutMs);
DWORD GetCurrentThreadId();
