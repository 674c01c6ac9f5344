// The message queue of one thread that owns windows. Other threads post to
// it, or send a call and wait for it to be carried out on the owner thread,
// the way the window system delivers a sent message; timers and paints are
// produced by the queue when nothing else is waiting.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <variant>
#include <vector>

#include "platform/mfc/win_types.h"

namespace kd5510::mfc {

struct QueuedMessage {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

class ThreadQueue {
 public:
  // The calling thread's queue, made on first use; it closes when the
  // thread ends.
  static std::shared_ptr<ThreadQueue> ForCurrentThread();
  static DWORD CurrentThreadId();

  explicit ThreadQueue(DWORD threadId);
  ThreadQueue(const ThreadQueue&) = delete;
  ThreadQueue& operator=(const ThreadQueue&) = delete;

  DWORD ThreadId() const { return threadId_; }
  bool IsCurrentThread() const { return CurrentThreadId() == threadId_; }

  // Any thread. False once the queue is closed or the window is not one of
  // this queue's windows.
  bool Post(const QueuedMessage& msg);
  // A piece of input (a click, typing) run in turn with posted messages.
  bool PostCall(HWND target, std::function<void()> call);
  void PostQuit(int exitCode);

  // From another thread: carries out call on this queue's thread and waits
  // for it, serving calls sent to the waiting thread meanwhile. nullopt when
  // the queue is closed or the target window is destroyed before it ran.
  std::optional<LRESULT> Send(HWND target, std::function<LRESULT()> call);

  enum class Next { Message, Served, Quit };
  // Owner thread: waits for work. Sent and posted calls are carried out here
  // (Served); a posted message, a paint or a timer is returned (Message);
  // a quit request gives Quit with its exit code in wParam.
  Next Wait(QueuedMessage* out);
  // Owner thread: serves sent calls until done() holds or the deadline
  // passes, without taking posted input. Returns done().
  bool ServeSentUntil(const std::function<bool()>& done,
                      std::chrono::steady_clock::time_point deadline);

  // Owner thread.
  void AddWindow(HWND hwnd);
  void ForgetWindow(HWND hwnd);  // drops its timers, paints and posts; fails calls sent to it
  void SetTimer(HWND hwnd, UINT_PTR id, UINT periodMs);
  bool KillTimer(HWND hwnd, UINT_PTR id);
  void Invalidate(HWND hwnd);
  void Validate(HWND hwnd);

  // Any thread: waits until the owner is blocked with nothing to do, or the
  // queue is closed. False on timeout.
  bool WaitIdle(std::chrono::milliseconds timeout);
  bool Closed() const;
  void Close();

 private:
  using Clock = std::chrono::steady_clock;
  struct SentCall;
  struct PostedCall {
    HWND target;
    std::function<void()> call;
  };
  struct Timer {
    HWND hwnd;
    UINT_PTR id;
    Clock::duration period;
    Clock::time_point due;
  };

  bool HasWorkLocked(Clock::time_point now) const;
  void Serve(const std::shared_ptr<SentCall>& call);
  static void Complete(const std::shared_ptr<SentCall>& call, std::optional<LRESULT> result);
  void WaitFor(const std::shared_ptr<SentCall>& call);

  const DWORD threadId_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idleChanged_;
  std::deque<std::shared_ptr<SentCall>> sent_;
  std::deque<std::variant<QueuedMessage, PostedCall>> posted_;
  std::vector<Timer> timers_;
  std::vector<HWND> invalid_;
  std::set<HWND> windows_;
  bool quit_ = false;
  int quitCode_ = 0;
  bool blocked_ = false;
  bool closed_ = false;
};

}  // namespace kd5510::mfc
