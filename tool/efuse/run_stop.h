// A request to end a programming run early. The run looks at it before each
// control request; once it is set the run makes no further request, shows
// nothing and returns. What it already wrote to an adapter stays written,
// and the settings it saved after each counted-up MAC stay saved.
#pragma once

#include <atomic>

namespace kd5510 {

class CKD5510EfuseDlg;

class RunStopFlag {
 public:
  void Request() { requested_.store(true, std::memory_order_release); }
  void Clear() { requested_.store(false, std::memory_order_release); }
  bool Requested() const { return requested_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> requested_{false};
};

// The flag of the runs of `dialog`. Whoever starts a run clears it first
// (the run itself never does, so a request made before the thread got going
// is not lost); whoever must end a run sets it and waits for the thread.
RunStopFlag& RunStopOf(const CKD5510EfuseDlg& dialog);

inline void RequestRunStop(const CKD5510EfuseDlg& dialog) { RunStopOf(dialog).Request(); }
inline void ClearRunStop(const CKD5510EfuseDlg& dialog) { RunStopOf(dialog).Clear(); }
inline bool RunStopRequested(const CKD5510EfuseDlg& dialog) { return RunStopOf(dialog).Requested(); }

// True when a flag is given and set: the device-level operations take an
// optional flag, so they can run outside a dialog too.
inline bool StopRequested(const RunStopFlag* stop) { return stop != nullptr && stop->Requested(); }

}  // namespace kd5510
