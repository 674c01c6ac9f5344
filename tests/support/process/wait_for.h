// Waits for a condition another thread makes true, polling within a bound,
// so a test that would hang fails instead.
#pragma once

#include <chrono>
#include <thread>

namespace kd5510::testing {

// True once `ready()` is; false when `limit` passes first. A zero `poll`
// spins with a yield, for races that want the waiter on a CPU at once.
template <typename Ready>
bool WaitFor(Ready ready, std::chrono::steady_clock::duration limit = std::chrono::seconds(10),
             std::chrono::steady_clock::duration poll = std::chrono::microseconds(200)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (poll == std::chrono::steady_clock::duration::zero()) {
      std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(poll);
    }
  }
  return true;
}

}  // namespace kd5510::testing
