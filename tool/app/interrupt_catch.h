// Ctrl-C while a run is going: noted instead of ending the process, so the
// run can be stopped the way the dialog's "Exit" stops it.
#pragma once

#include <csignal>

namespace kd5510 {

class InterruptCatch {
 public:
  // SIGINT is noted from here on.
  InterruptCatch();
  // The previous handling of SIGINT comes back.
  ~InterruptCatch();
  InterruptCatch(const InterruptCatch&) = delete;
  InterruptCatch& operator=(const InterruptCatch&) = delete;

  bool Caught() const;

 private:
  struct sigaction previous_ {};
  bool installed_ = false;
};

}  // namespace kd5510
