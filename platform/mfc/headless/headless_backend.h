// The headless backend: a screen in memory. It keeps the last state of
// every window, records message boxes and answers them at once, and lets a
// test or the command line wait for the screen to reach a state.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "platform/mfc/backend.h"

namespace kd5510::mfc {

struct Screen {
  std::map<HWND, WindowSnapshot> windows;  // handles grow: creation order
  std::vector<MessageBoxRecord> messageBoxes;

  const WindowSnapshot* Find(HWND hwnd) const;
  const WindowSnapshot* Control(HWND dialog, int id) const;
  // The most recently created top-level window still on the screen.
  HWND NewestDialog() const;
};

class HeadlessBackend : public Backend {
 public:
  void WindowChanged(const WindowSnapshot& window) override;
  void WindowDestroyed(HWND hwnd) override;
  // Answers with the next queued answer, else with the box's first button.
  int ShowMessageBox(const MessageBoxRecord& box) override;

  void QueueMessageBoxAnswer(int answer);
  // Calls fn with the screen as it stands, under the screen's lock.
  void Read(const std::function<void(const Screen&)>& fn) const;
  // Waits until done(screen) holds, looking again after every change.
  bool WaitFor(const std::function<bool(const Screen&)>& done,
               std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Screen screen_;
  std::deque<int> answers_;
};

}  // namespace kd5510::mfc
