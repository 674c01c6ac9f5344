/*
 * Gives each window-owning thread one queue, through which other threads hand it work. Posted
 * items are left for the owner and the poster goes on; a sent call blocks its sender until the
 * owner has run it or it has failed. The owner takes work through Wait, or through ServeSentUntil
 * when only sent calls may run. The mutex guards all the queue's changing state and is released
 * before a call runs, so that the call can use the queue itself.
 */
#include "platform/mfc/message_queue.h"

#include <unistd.h>

#include <algorithm>

#include "platform/mfc/win_messages.h"

namespace kd5510::mfc {

// Shared by the sender and the serving queue. The sender sleeps on its own queue until done is
// set; an empty result then means that the call failed without running.
struct ThreadQueue::SentCall {
  HWND target;
  std::function<LRESULT()> call;
  std::shared_ptr<ThreadQueue> sender;
  // Guarded by the sender's mutex.
  bool done = false;
  std::optional<LRESULT> result;
};

namespace {

// Closes the thread's queue when the thread ends, so nobody waits on a
// thread that will never serve them.
struct QueueHolder {
  std::shared_ptr<ThreadQueue> queue;
  ~QueueHolder() {
    if (queue) queue->Close();
  }
};

thread_local QueueHolder tlsQueue;

}  // namespace

// Shared ownership lets other threads keep the queue after its thread has ended; they then find it
// closed instead of gone.
std::shared_ptr<ThreadQueue> ThreadQueue::ForCurrentThread() {
  if (!tlsQueue.queue) tlsQueue.queue = std::make_shared<ThreadQueue>(CurrentThreadId());
  return tlsQueue.queue;
}

DWORD ThreadQueue::CurrentThreadId() { return static_cast<DWORD>(gettid()); }

ThreadQueue::ThreadQueue(DWORD threadId) : threadId_(threadId) {}

// A null window addresses the thread itself and skips the window check.
bool ThreadQueue::Post(const QueuedMessage& msg) {
  std::lock_guard lock(mutex_);
  if (closed_ || (msg.hwnd != nullptr && !windows_.count(msg.hwnd))) return false;
  posted_.emplace_back(msg);
  wake_.notify_all();
  return true;
}

bool ThreadQueue::PostCall(HWND target, std::function<void()> call) {
  std::lock_guard lock(mutex_);
  if (closed_ || (target != nullptr && !windows_.count(target))) return false;
  posted_.emplace_back(PostedCall{target, std::move(call)});
  wake_.notify_all();
  return true;
}

void ThreadQueue::PostQuit(int exitCode) {
  std::lock_guard lock(mutex_);
  quit_ = true;
  quitCode_ = exitCode;
  wake_.notify_all();
}

std::optional<LRESULT> ThreadQueue::Send(HWND target, std::function<LRESULT()> call) {
  std::shared_ptr<ThreadQueue> self = ForCurrentThread();
  // On the owner thread the call runs directly, since queueing it would make the thread wait for
  // itself.
  if (self.get() == this) {
    {
      std::lock_guard lock(mutex_);
      if (target != nullptr && !windows_.count(target)) return std::nullopt;
    }
    return call();
  }
  auto sent = std::make_shared<SentCall>();
  sent->target = target;
  sent->call = std::move(call);
  sent->sender = self;
  {
    std::lock_guard lock(mutex_);
    if (closed_ || (target != nullptr && !windows_.count(target))) return std::nullopt;
    sent_.push_back(sent);
    wake_.notify_all();
  }
  // Waits on the sender's own queue, not the target's, because calls sent to this thread arrive
  // there and must be served meanwhile.
  self->WaitFor(sent);
  std::lock_guard lock(self->mutex_);
  return sent->result;
}

void ThreadQueue::WaitFor(const std::shared_ptr<SentCall>& call) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (call->done) return;
    if (!sent_.empty()) {
      // Another thread waits on us meanwhile; serve it, or two threads
      // sending to each other would wait forever.
      auto incoming = sent_.front();
      sent_.pop_front();
      lock.unlock();
      Serve(incoming);
      lock.lock();
      continue;
    }
    wake_.wait(lock);
  }
}

void ThreadQueue::Serve(const std::shared_ptr<SentCall>& call) {
  bool targetGone;
  {
    std::lock_guard lock(mutex_);
    targetGone = call->target != nullptr && !windows_.count(call->target);
  }
  // A window that went away after the call was queued fails the call.
  Complete(call, targetGone ? std::nullopt : std::optional<LRESULT>(call->call()));
}

void ThreadQueue::Complete(const std::shared_ptr<SentCall>& call, std::optional<LRESULT> result) {
  ThreadQueue& sender = *call->sender;
  {
    // Setting done under the mutex the sender waits with means the wake-up cannot fall between its
    // test of done and its sleep.
    std::lock_guard lock(sender.mutex_);
    call->result = result;
    call->done = true;
  }
  sender.wake_.notify_all();
}

// The caller holds mutex_. A timer counts as work only once it is due, so a thread sleeping
// towards a future timer is idle.
bool ThreadQueue::HasWorkLocked(Clock::time_point now) const {
  if (!sent_.empty() || !posted_.empty() || quit_ || !invalid_.empty()) return true;
  return std::any_of(timers_.begin(), timers_.end(),
                     [now](const Timer& t) { return t.due <= now; });
}

// Handles one item per call, in a fixed order: sent calls, posted items, quit, paints, then due
// timers. A steady stream of posted messages therefore holds back paints and timers.
ThreadQueue::Next ThreadQueue::Wait(QueuedMessage* out) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!sent_.empty()) {
      auto call = sent_.front();
      sent_.pop_front();
      lock.unlock();
      Serve(call);
      return Next::Served;
    }
    if (!posted_.empty()) {
      auto item = std::move(posted_.front());
      posted_.pop_front();
      if (auto* msg = std::get_if<QueuedMessage>(&item)) {
        *out = *msg;
        return Next::Message;
      }
      auto& posted = std::get<PostedCall>(item);
      lock.unlock();
      posted.call();
      return Next::Served;
    }
    // Reached only when nothing is posted, so messages posted before the quit are still delivered.
    // Clearing the flag makes one request yield one Quit.
    if (quit_) {
      quit_ = false;
      *out = QueuedMessage{nullptr, WM_QUIT, static_cast<WPARAM>(quitCode_), 0};
      return Next::Quit;
    }
    if (!invalid_.empty()) {
      *out = QueuedMessage{invalid_.front(), WM_PAINT, 0, 0};
      // Taken off the list as it is handed out; an Invalidate during painting therefore asks for
      // another paint.
      invalid_.erase(invalid_.begin());
      return Next::Message;
    }
    const Clock::time_point now = Clock::now();
    auto earliest = std::min_element(timers_.begin(), timers_.end(),
                                     [](const Timer& a, const Timer& b) { return a.due < b.due; });
    if (earliest != timers_.end() && earliest->due <= now) {
      // Counted from now, so missed ticks are not made up: a 100 ms timer due at 100 and served at
      // 350 fires once and is next due at 450.
      earliest->due = now + earliest->period;
      *out = QueuedMessage{earliest->hwnd, WM_TIMER, earliest->id, 0};
      return Next::Message;
    }
    // Set while the mutex is held, which only the wait below releases, so another thread that sees
    // it true knows the owner has gone to sleep.
    blocked_ = true;
    idleChanged_.notify_all();
    if (earliest != timers_.end()) {
      wake_.wait_until(lock, earliest->due);
    } else {
      wake_.wait(lock);
    }
    blocked_ = false;
  }
}

bool ThreadQueue::ServeSentUntil(const std::function<bool()>& done,
                                 Clock::time_point deadline) {
  // The condition may be met by another thread without touching this queue,
  // so it is looked at again at least every few milliseconds.
  constexpr auto kSlice = std::chrono::milliseconds(2);
  std::unique_lock lock(mutex_);
  for (;;) {
    // done() runs unlocked because it may call into this queue or take other locks.
    lock.unlock();
    if (done()) return true;
    lock.lock();
    if (!sent_.empty()) {
      auto call = sent_.front();
      sent_.pop_front();
      lock.unlock();
      Serve(call);
      lock.lock();
      continue;
    }
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      lock.unlock();
      // One last look, as the condition may have come true since the previous test.
      return done();
    }
    wake_.wait_until(lock, std::min(deadline, now + kSlice));
  }
}

void ThreadQueue::AddWindow(HWND hwnd) {
  std::lock_guard lock(mutex_);
  windows_.insert(hwnd);
}

// Failed calls are gathered under the lock and completed after it, because Complete takes the
// sender's mutex. Holding both could deadlock two threads that do this to each other.
void ThreadQueue::ForgetWindow(HWND hwnd) {
  std::vector<std::shared_ptr<SentCall>> failed;
  {
    std::lock_guard lock(mutex_);
    windows_.erase(hwnd);
    std::erase_if(timers_, [hwnd](const Timer& t) { return t.hwnd == hwnd; });
    std::erase(invalid_, hwnd);
    std::erase_if(posted_, [hwnd](const auto& item) {
      if (auto* msg = std::get_if<QueuedMessage>(&item)) return msg->hwnd == hwnd;
      return std::get<PostedCall>(item).target == hwnd;
    });
    for (auto it = sent_.begin(); it != sent_.end();) {
      if ((*it)->target == hwnd) {
        failed.push_back(*it);
        it = sent_.erase(it);
      } else {
        ++it;
      }
    }
    idleChanged_.notify_all();
  }
  for (auto& call : failed) Complete(call, std::nullopt);
}

void ThreadQueue::SetTimer(HWND hwnd, UINT_PTR id, UINT periodMs) {
  std::lock_guard lock(mutex_);
  const Clock::duration period = std::chrono::milliseconds(periodMs);
  // A window and id pair names one timer, so setting it again restarts it with the new period
  // instead of adding a second.
  for (Timer& t : timers_) {
    if (t.hwnd == hwnd && t.id == id) {
      t.period = period;
      t.due = Clock::now() + period;
      return;
    }
  }
  timers_.push_back(Timer{hwnd, id, period, Clock::now() + period});
  wake_.notify_all();
}

bool ThreadQueue::KillTimer(HWND hwnd, UINT_PTR id) {
  std::lock_guard lock(mutex_);
  return std::erase_if(timers_, [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; }) > 0;
}

void ThreadQueue::Invalidate(HWND hwnd) {
  std::lock_guard lock(mutex_);
  // A window is listed once, so repeated requests before it paints merge into one WM_PAINT.
  if (std::find(invalid_.begin(), invalid_.end(), hwnd) == invalid_.end()) {
    invalid_.push_back(hwnd);
    wake_.notify_all();
  }
}

void ThreadQueue::Validate(HWND hwnd) {
  std::lock_guard lock(mutex_);
  std::erase(invalid_, hwnd);
}

bool ThreadQueue::WaitIdle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return idleChanged_.wait_for(lock, timeout, [this] {
    // blocked_ alone is not enough: after a post it stays true until the owner wakes, so the queue
    // is checked for work as well.
    return closed_ || (blocked_ && !HasWorkLocked(Clock::now()));
  });
}

bool ThreadQueue::Closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

// Fails waiting senders so they do not sleep forever, and makes later posts and sends from other
// threads fail. Closing twice does no harm.
void ThreadQueue::Close() {
  std::vector<std::shared_ptr<SentCall>> failed;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    failed.assign(sent_.begin(), sent_.end());
    sent_.clear();
    posted_.clear();
    timers_.clear();
    invalid_.clear();
    windows_.clear();
    idleChanged_.notify_all();
  }
  for (auto& call : failed) Complete(call, std::nullopt);
}

}  // namespace kd5510::mfc
