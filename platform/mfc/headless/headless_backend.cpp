/*
 * Holds an in-memory picture of the windows and message boxes that dialog code reports, for other
 * threads to read or wait on. One mutex guards both the screen and the queued answers. Each report
 * updates the screen under that mutex, releases it and then wakes the waiters, which test their
 * condition again.
 */
#include "platform/mfc/headless/headless_backend.h"

#include "platform/mfc/message_box.h"

namespace kd5510::mfc {

const WindowSnapshot* Screen::Find(HWND hwnd) const {
  auto it = windows.find(hwnd);
  return it == windows.end() ? nullptr : &it->second;
}

// Scans in handle order and returns the first match. The pointer leads into the map, so it may be
// used only while the entry exists and the screen's lock is held.
const WindowSnapshot* Screen::Control(HWND dialog, int id) const {
  for (const auto& [hwnd, window] : windows) {
    if (window.parent == dialog && window.id == id) return &window;
  }
  return nullptr;
}

HWND Screen::NewestDialog() const {
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    if (it->second.parent == nullptr) return it->first;
  }
  return nullptr;
}

void HeadlessBackend::WindowChanged(const WindowSnapshot& window) {
  {
    std::lock_guard lock(mutex_);
    screen_.windows[window.hwnd] = window;
  }
  changed_.notify_all();
}

void HeadlessBackend::WindowDestroyed(HWND hwnd) {
  {
    std::lock_guard lock(mutex_);
    screen_.windows.erase(hwnd);
  }
  changed_.notify_all();
}

int HeadlessBackend::ShowMessageBox(const MessageBoxRecord& box) {
  MessageBoxRecord shown = box;
  {
    std::lock_guard lock(mutex_);
    // Answers are used up in the order queued: with 2 and 7 queued, the first box gets 2, the
    // second 7, and a third its first button.
    if (answers_.empty()) {
      shown.answer = FirstButtonOf(box.type);
    } else {
      shown.answer = answers_.front();
      answers_.pop_front();
    }
    screen_.messageBoxes.push_back(shown);
  }
  changed_.notify_all();
  return shown.answer;
}

void HeadlessBackend::QueueMessageBoxAnswer(int answer) {
  std::lock_guard lock(mutex_);
  answers_.push_back(answer);
}

// fn must not call back into this backend: the mutex is not recursive.
void HeadlessBackend::Read(const std::function<void(const Screen&)>& fn) const {
  std::lock_guard lock(mutex_);
  fn(screen_);
}

bool HeadlessBackend::WaitFor(const std::function<bool(const Screen&)>& done,
                              std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return done(screen_); });
}

}  // namespace kd5510::mfc
