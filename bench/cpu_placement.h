// Where a figure's threads run. A request that wakes a thread on an idle
// CPU pays that CPU's wake-up (tens of microseconds on a virtual machine),
// one on the waker's own CPU a task switch; left to the scheduler, the
// client and the host's threads land either way and stay there, so two
// figures taken in one run may differ by their placement alone. The
// round-trip figures are therefore also taken with the placement fixed,
// both ways, and each is compared with its baseline in the same placement.
#pragma once

#include <sched.h>

#include <string>

namespace kd5510::bench {

enum class Placement {
  Scheduler,  // wherever the scheduler puts them
  OneCpu,     // client and host threads on one CPU
  TwoCpus,    // the client on one CPU, every host thread on another
};

// The text a figure's name carries for the placement ("" for Scheduler).
std::string PlacementSuffix(Placement placement);
// The control round trip's figure in that placement, which the SPI figure
// of the same placement is judged by.
std::string RoundTripFigureName(Placement placement);

// Pins the calling thread to the placement's host CPU while it lives, so
// that threads it starts (the host's, an echo server's) run there; Client()
// then moves the calling thread to the client's CPU. The thread's own
// affinity comes back at the end.
class PlacementScope {
 public:
  explicit PlacementScope(Placement placement);
  ~PlacementScope();
  PlacementScope(const PlacementScope&) = delete;
  PlacementScope& operator=(const PlacementScope&) = delete;

  // False, with `error` set, when the placement cannot be had here (two
  // CPUs on a one-CPU machine, or affinity refused): its figures are left
  // out of the table.
  bool Ok(std::string* error) const;
  void Client();
  // Back to the host's CPU, before starting another host.
  void Host();

 private:
  Placement placement_;
  cpu_set_t saved_;
  bool restore_ = false;
  int hostCpu_ = -1;
  int clientCpu_ = -1;
  std::string error_;
};

}  // namespace kd5510::bench
