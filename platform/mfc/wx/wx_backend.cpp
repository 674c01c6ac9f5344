/*
 * Queues closures with CallAfter so that window changes and message boxes raised on framework
 * threads run on the toolkit's main thread. Changes are sent and forgotten, while a box makes its
 * caller wait on a shared Answer that the closure fills. Once closed_ is set, queued closures
 * leave the screen alone and waiting callers fall back to the box's first button.
 */
#include "platform/mfc/wx/wx_backend.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include <wx/app.h>
#include <wx/thread.h>

#include "platform/mfc/message_box.h"
#include "platform/mfc/message_queue.h"
#include "platform/mfc/window_api.h"

namespace kd5510::mfc::wx {

namespace {

struct Answer {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<int> value;

  void Set(int answer) {
    {
      std::lock_guard lock(mutex);
      value = answer;
    }
    ready.notify_all();
  }
  bool Has() {
    std::lock_guard lock(mutex);
    return value.has_value();
  }
};

}  // namespace

WxBackend::WxBackend() : screen_(trace_) {}

void WxBackend::WindowChanged(const WindowSnapshot& window) {
  if (closed_) return;
  // The snapshot is copied into the closure, and closed_ is tested again because Close may come
  // between queueing and running.
  wxTheApp->CallAfter([this, window] {
    if (!closed_) screen_.Changed(window);
  });
}

void WxBackend::WindowDestroyed(HWND hwnd) {
  if (closed_) return;
  wxTheApp->CallAfter([this, hwnd] {
    if (!closed_) screen_.Destroyed(hwnd);
  });
}

int WxBackend::ShowMessageBox(const MessageBoxRecord& box) {
  if (closed_) return FirstButtonOf(box.type);
  // Queueing and waiting here would block the loop that must run the closure.
  if (wxThread::IsMain()) return screen_.MessageBox(box);
  // Shared ownership lets the closure set its answer even after a waiter released by Close has
  // returned.
  auto answer = std::make_shared<Answer>();
  wxTheApp->CallAfter([this, box, answer] {
    answer->Set(closed_ ? FirstButtonOf(box.type) : screen_.MessageBox(box));
  });
  if (box.owner != nullptr && GetWindowThreadId(box.owner) == ThreadQueue::CurrentThreadId()) {
    // The owner's thread keeps answering what other threads send to its
    // windows while the box is up.
    std::shared_ptr<ThreadQueue> queue = ThreadQueue::ForCurrentThread();
    while (!queue->ServeSentUntil([&] { return answer->Has() || closed_; },
                                  std::chrono::steady_clock::now() + std::chrono::milliseconds(100))) {
    }
  } else {
    // Looked at again now and then: the toolkit may end without answering.
    std::unique_lock lock(answer->mutex);
    while (!answer->value.has_value() && !closed_) {
      answer->ready.wait_for(lock, std::chrono::milliseconds(100));
    }
  }
  std::lock_guard lock(answer->mutex);
  return answer->value.value_or(FirstButtonOf(box.type));
}

void WxBackend::Close() { closed_ = true; }

}  // namespace kd5510::mfc::wx
