/*
 * Swaps a headless backend in for the life of the session and runs the dialog code on a second
 * thread, whose id and result it keeps.
 */
#include "platform/mfc/headless/headless_session.h"

#include <vector>

#include "platform/mfc/window_api.h"

namespace kd5510::mfc {

HeadlessSession::HeadlessSession() : previous_(InstallBackend(&backend_)), driver_(backend_) {}

HeadlessSession::~HeadlessSession() {
  if (thread_.joinable()) {
    const DWORD dialogThread = threadId_.load();
    // Collected first and ended after Read returns, so EndDialog runs without the screen's mutex,
    // which WindowDestroyed also takes.
    std::vector<HWND> open;
    backend_.Read([&](const Screen& screen) {
      for (const auto& [hwnd, window] : screen.windows) {
        if (window.parent == nullptr && window.ownerThreadId == dialogThread) open.push_back(hwnd);
      }
    });
    for (HWND dialog : open) ::EndDialog(dialog, IDABORT);
    thread_.join();
  }
  // Comes after the join, so the body has finished before the backend changes.
  InstallBackend(previous_);
}

void HeadlessSession::Start(std::function<int()> body) {
  thread_ = std::thread([this, body = std::move(body)] {
    threadId_ = ThreadQueue::CurrentThreadId();
    result_ = body();
  });
}

int HeadlessSession::Join() {
  if (thread_.joinable()) thread_.join();
  return result_;
}

}  // namespace kd5510::mfc
