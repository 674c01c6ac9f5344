/*
 * Chooses a host CPU and a client CPU from those the calling thread may use, and moves that thread
 * between them. The constructor pins it to the host CPU, threads created from then on inherit
 * that, and the destructor puts the saved affinity back.
 */
#include "bench/cpu_placement.h"

#include <cerrno>
#include <cstring>

namespace kd5510::bench {

namespace {

// Pid 0 means the calling thread, not the whole process.
bool Pin(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return sched_setaffinity(0, sizeof set, &set) == 0;
}

}  // namespace

std::string PlacementSuffix(Placement placement) {
  switch (placement) {
    case Placement::Scheduler:
      return "";
    case Placement::OneCpu:
      return ", client and host on one CPU";
    case Placement::TwoCpus:
      return ", client and host on two CPUs";
  }
  return "";
}

std::string RoundTripFigureName(Placement placement) {
  return "control round trip (register read)" + PlacementSuffix(placement);
}

PlacementScope::PlacementScope(Placement placement) : placement_(placement) {
  if (placement == Placement::Scheduler) return;
  if (sched_getaffinity(0, sizeof saved_, &saved_) != 0) {
    error_ = std::string("sched_getaffinity: ") + strerror(errno);
    return;
  }
  // The first two CPUs this process may use.
  for (int cpu = 0; cpu < CPU_SETSIZE && clientCpu_ < 0; ++cpu) {
    if (!CPU_ISSET(cpu, &saved_)) continue;
    if (hostCpu_ < 0) {
      hostCpu_ = cpu;
    } else {
      clientCpu_ = cpu;
    }
  }
  // With CPUs 2 and 5 allowed, the host gets 2 and the client 5, or 2 as well for OneCpu. With a
  // single CPU, only TwoCpus leaves clientCpu_ at -1.
  if (placement == Placement::OneCpu) clientCpu_ = hostCpu_;
  if (clientCpu_ < 0) {
    error_ = "needs two CPUs";
    return;
  }
  if (!Pin(hostCpu_)) {
    error_ = std::string("sched_setaffinity: ") + strerror(errno);
    return;
  }
  // Set only once pinning worked; until then Client, Host and the destructor change nothing.
  restore_ = true;
}

PlacementScope::~PlacementScope() {
  if (restore_) sched_setaffinity(0, sizeof saved_, &saved_);
}

bool PlacementScope::Ok(std::string* error) const {
  if (error_.empty()) return true;
  *error = "placement" + PlacementSuffix(placement_) + ": " + error_;
  return false;
}

void PlacementScope::Client() {
  if (restore_ && clientCpu_ != hostCpu_) Pin(clientCpu_);
}

void PlacementScope::Host() {
  if (restore_ && clientCpu_ != hostCpu_) Pin(hostCpu_);
}

}  // namespace kd5510::bench
