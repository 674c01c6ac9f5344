// A headless run of the framework: installs a headless backend, runs the
// program's dialog code on a dialog thread of its own, and hands out the
// driver that operates the dialog from the calling thread.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "platform/mfc/headless/dialog_driver.h"
#include "platform/mfc/headless/headless_backend.h"

namespace kd5510::mfc {

class HeadlessSession {
 public:
  HeadlessSession();
  // Ends a dialog still open with IDABORT (without its own close logic),
  // waits for the dialog thread and puts the previous backend back.
  ~HeadlessSession();
  HeadlessSession(const HeadlessSession&) = delete;
  HeadlessSession& operator=(const HeadlessSession&) = delete;

  // Runs body on the dialog thread: typically AfxWinMain, or a dialog's
  // DoModal. Once per session.
  void Start(std::function<int()> body);
  // Waits for body to return and gives its result.
  int Join();
  DWORD DialogThreadId() const { return threadId_.load(); }

  HeadlessBackend& Backend() { return backend_; }
  DialogDriver& Driver() { return driver_; }

 private:
  HeadlessBackend backend_;
  kd5510::mfc::Backend* previous_;
  DialogDriver driver_;
  std::thread thread_;
  std::atomic<DWORD> threadId_{0};
  int result_ = 0;
};

}  // namespace kd5510::mfc
