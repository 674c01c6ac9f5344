/*
 * Runs worker threads on std::thread behind window-system style handles. AfxBeginThread makes one
 * ThreadState shared by the CWinThread object, the handle table and the new thread, so it outlives
 * whichever of them goes first. The new thread tells its id, waits in RunThread until it is handed
 * over and not suspended, runs the function, then records the exit code and wakes the waiters.
 * Functions given a handle look it up in the table first and then work under the state's own
 * mutex.
 */
#include "platform/mfc/afx_thread.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/mfc/message_queue.h"

namespace kd5510::mfc {

struct ThreadState {
  std::mutex mutex;
  std::condition_variable changed;
  DWORD suspendCount = 0;
  bool finished = false;
  // Starts as STILL_ACTIVE, so GetExitCodeThread needs no look at finished. A thread function that
  // returns 259 therefore looks as if it still ran.
  DWORD exitCode = STILL_ACTIVE;
  DWORD threadId = 0;
  // Without this wait a short thread could end and delete its CWinThread while AfxBeginThread is
  // still writing m_nThreadID.
  bool handedOver = false;  // the creator is done with the object
  CWinThread* owner = nullptr;  // cleared when the object goes
};

namespace {

// Thread handles in use; a closed or made-up handle is refused.
struct HandleTable {
  std::mutex mutex;
  std::map<HANDLE, std::shared_ptr<ThreadState>> live;
};

HandleTable& Handles() {
  static HandleTable table;
  return table;
}

// Hands out a shared_ptr, so the state stays valid after the table lock is released, even if the
// entry is erased meanwhile.
std::shared_ptr<ThreadState> Lookup(HANDLE handle) {
  HandleTable& table = Handles();
  std::lock_guard lock(table.mutex);
  auto it = table.live.find(handle);
  return it == table.live.end() ? nullptr : it->second;
}

void RunThread(const std::shared_ptr<ThreadState>& state, AFX_THREADPROC pfn, LPVOID param) {
  {
    std::unique_lock lock(state->mutex);
    state->changed.wait(lock, [&] { return state->handedOver && state->suspendCount == 0; });
  }
  const UINT exitCode = pfn(param);
  CWinThread* selfDelete = nullptr;
  {
    std::lock_guard lock(state->mutex);
    state->exitCode = exitCode;
    state->finished = true;
    // m_bAutoDelete is read only here, after the thread function has returned, so the creator can
    // clear it before then to keep the object.
    if (state->owner != nullptr && state->owner->m_bAutoDelete) {
      selfDelete = state->owner;
      state->owner = nullptr;
    }
  }
  state->changed.notify_all();
  // Must come after the lock is released: ~CWinThread takes the same mutex, which is not
  // recursive. The delete also removes the handle from the table, so a later wait on it gives
  // WAIT_FAILED, while a waiter already inside holds the state and sees finished.
  delete selfDelete;
}

template <typename Wait>
DWORD WaitForThread(HANDLE handle, DWORD timeoutMs, Wait wait) {
  std::shared_ptr<ThreadState> state = Lookup(handle);
  if (!state) return WAIT_FAILED;
  // Takes the mutex itself, so a wait that already holds it must not call this.
  auto finished = [&state] {
    std::lock_guard lock(state->mutex);
    return state->finished;
  };
  const auto deadline = timeoutMs == INFINITE
                            ? std::chrono::steady_clock::time_point::max()
                            : std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  return wait(*state, finished, deadline) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

}  // namespace
}  // namespace kd5510::mfc

using kd5510::mfc::ThreadState;

CWinThread::CWinThread() = default;

CWinThread::~CWinThread() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->owner = nullptr;
  }
  kd5510::mfc::HandleTable& table = kd5510::mfc::Handles();
  std::lock_guard lock(table.mutex);
  table.live.erase(m_hThread);
}

DWORD CWinThread::ResumeThread() { return ::ResumeThread(m_hThread); }

CWinThread* AfxBeginThread(AFX_THREADPROC pfn, LPVOID param, int, UINT, DWORD createFlags,
                           void*) {
  if (pfn == nullptr) return nullptr;
  auto* thread = new CWinThread;
  auto state = std::make_shared<ThreadState>();
  state->owner = thread;
  state->suspendCount = (createFlags & CREATE_SUSPENDED) ? 1 : 0;
  thread->state_ = state;
  // The address of the state serves as the handle, unique for as long as the state lives.
  thread->m_hThread = static_cast<HANDLE>(state.get());
  {
    kd5510::mfc::HandleTable& table = kd5510::mfc::Handles();
    std::lock_guard lock(table.mutex);
    table.live.emplace(thread->m_hThread, state);
  }
  try {
    std::thread([state, pfn, param] {
      {
        std::lock_guard lock(state->mutex);
        state->threadId = ::GetCurrentThreadId();
      }
      state->changed.notify_all();
      kd5510::mfc::RunThread(state, pfn, param);
    }).detach();
  } catch (const std::system_error&) {
    // The destructor also takes the entry back out of the handle table.
    delete thread;
    return nullptr;
  }
  // The new thread tells its id before the creator goes on, so m_nThreadID
  // is set when AfxBeginThread returns.
  {
    std::unique_lock lock(state->mutex);
    state->changed.wait(lock, [&] { return state->threadId != 0; });
    thread->m_nThreadID = state->threadId;
    state->handedOver = true;
  }
  state->changed.notify_all();
  return thread;
}

DWORD ResumeThread(HANDLE handle) {
  std::shared_ptr<ThreadState> state = kd5510::mfc::Lookup(handle);
  if (!state) return 0xFFFFFFFF;
  DWORD previous;
  {
    std::lock_guard lock(state->mutex);
    previous = state->suspendCount;
    // Stops at zero. A thread created suspended returns 1 from the first call and starts; a second
    // call returns 0 and changes nothing.
    if (state->suspendCount > 0) --state->suspendCount;
  }
  state->changed.notify_all();
  return previous;
}

BOOL GetExitCodeThread(HANDLE handle, LPDWORD exitCode) {
  std::shared_ptr<ThreadState> state = kd5510::mfc::Lookup(handle);
  if (!state || exitCode == nullptr) return FALSE;
  std::lock_guard lock(state->mutex);
  *exitCode = state->exitCode;
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD timeoutMs) {
  return kd5510::mfc::WaitForThread(
      handle, timeoutMs, [timeoutMs](ThreadState& state, auto&&, auto deadline) {
        std::unique_lock lock(state.mutex);
        // Reads the flag directly because lock already holds the mutex that the predicate passed
        // in would take again.
        auto finished = [&] { return state.finished; };
        if (timeoutMs == INFINITE) {
          state.changed.wait(lock, finished);
          return true;
        }
        return state.changed.wait_until(lock, deadline, finished);
      });
}

DWORD MsgWaitForSingleObject(HANDLE handle, DWORD timeoutMs) {
  return kd5510::mfc::WaitForThread(
      handle, timeoutMs, [](ThreadState&, auto&& finished, auto deadline) {
        // The state's mutex is not held across this call, so the worker can still record its end
        // while sent calls are served.
        return kd5510::mfc::ThreadQueue::ForCurrentThread()->ServeSentUntil(finished, deadline);
      });
}

DWORD GetCurrentThreadId() { return kd5510::mfc::ThreadQueue::CurrentThreadId(); }
