// A request to end a programming run early. The run looks at it before each
// control request; once it is set the run makes no further request, shows
// nothing and returns. What it already wrote to an adapter stays written,
// and the settings it saved after each counted-up MAC stay saved.
#pragma once

#include <atomic>

namespace kd5510 {

// Whoever starts a run clears the flag first (the run itself never does, so
// a request made before the run got going is not lost); whoever must end a
// run sets it and waits for the run's thread.
class RunStopFlag {
 public:
  void Request() { requested_.store(true, std::memory_order_release); }
  void Clear() { requested_.store(false, std::memory_order_release); }
  bool Requested() const { return requested_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> requested_{false};
};

// True when a flag is given and set: the operations take an optional flag,
// so they can run where nobody can ask them to stop too.
inline bool StopRequested(const RunStopFlag* stop) { return stop != nullptr && stop->Requested(); }

}  // namespace kd5510
