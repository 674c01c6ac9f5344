/*
 * Chooses the backend that windows report to: an atomic pointer holds the installed one, and while
 * it is null a built-in headless backend, made on first use, takes its place.
 */
#include "platform/mfc/backend.h"

#include <atomic>

#include "platform/mfc/headless/headless_backend.h"
#include "platform/mfc/win_styles.h"

namespace kd5510::mfc {

// Enabled means that a bit is absent, so style 0 is enabled yet not visible.
bool WindowSnapshot::Enabled() const { return (style & WS_DISABLED) == 0; }
bool WindowSnapshot::Visible() const { return (style & WS_VISIBLE) != 0; }
bool WindowSnapshot::Iconic() const { return (style & WS_MINIMIZE) != 0; }

namespace {

std::atomic<Backend*> installed{nullptr};

Backend& BuiltIn() {
  static HeadlessBackend backend;
  return backend;
}

}  // namespace

Backend& CurrentBackend() {
  Backend* backend = installed.load();
  return backend != nullptr ? *backend : BuiltIn();
}

Backend* InstallBackend(Backend* backend) { return installed.exchange(backend); }

}  // namespace kd5510::mfc
