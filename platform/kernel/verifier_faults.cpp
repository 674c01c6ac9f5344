// The fault knobs: allocations that fail on purpose, each knob once.
#include <atomic>
#include <mutex>

#include "platform/kernel/verifier.h"
#include "platform/kernel/verifier_internal.h"

namespace kd5510::kernel {
namespace {

struct FaultKnob {
  ULONG Remaining = 0;  // 0: disarmed
  ULONG Tag = 0;
};

struct Knobs {
  std::mutex Lock;
  FaultKnob Pool;
  FaultKnob Irp;
  FaultKnob Thread;
  // Whether any knob was armed since the last clear: until one is, every
  // allocation (one per received frame, say) passes without the lock.
  std::atomic<bool> Armed{false};
};

Knobs& State() {
  static Knobs s;
  return s;
}

// Needs Lock held, since it changes the knob. With Remaining = 2 the first matching call leaves 1
// and passes, the second leaves 0 and fires, and later ones stop at the first test.
bool FireKnob(FaultKnob& knob, bool matches) {
  if (knob.Remaining == 0 || !matches) return false;
  if (--knob.Remaining != 0) return false;
  return true;
}

}  // namespace

void FailNthPoolAllocation(ULONG n, ULONG tag) {
  Knobs& s = State();
  std::lock_guard<std::mutex> guard(s.Lock);
  s.Pool = FaultKnob{n, tag};
  // Set after the knob and under the lock, so a thread that sees true and then takes the lock
  // finds the new knob. Arming with n = 0 sets it too, which costs later calls only the lock.
  s.Armed.store(true, std::memory_order_release);
}

void FailNthIrpAllocation(ULONG n) {
  Knobs& s = State();
  std::lock_guard<std::mutex> guard(s.Lock);
  s.Irp = FaultKnob{n, 0};
  s.Armed.store(true, std::memory_order_release);
}

void FailNthThreadCreation(ULONG n) {
  Knobs& s = State();
  std::lock_guard<std::mutex> guard(s.Lock);
  s.Thread = FaultKnob{n, 0};
  s.Armed.store(true, std::memory_order_release);
}

void ClearFaults() {
  Knobs& s = State();
  std::lock_guard<std::mutex> guard(s.Lock);
  s.Pool = FaultKnob{};
  s.Irp = FaultKnob{};
  s.Thread = FaultKnob{};
  s.Armed.store(false, std::memory_order_release);
}

bool FaultArmed() {
  Knobs& s = State();
  std::lock_guard<std::mutex> guard(s.Lock);
  // Reads the counters, not Armed, because Armed stays true after a knob has fired, until
  // ClearFaults.
  return s.Pool.Remaining != 0 || s.Irp.Remaining != 0 || s.Thread.Remaining != 0;
}

namespace detail {

bool ShouldFailPoolAllocation(ULONG tag) {
  Knobs& s = State();
  // An allocation that passes here is not counted towards n.
  if (!s.Armed.load(std::memory_order_acquire)) return false;
  std::lock_guard<std::mutex> guard(s.Lock);
  // Allocations under another tag leave the count as it is: with n = 2 and a nonzero tag, only the
  // second one under that tag fails.
  return FireKnob(s.Pool, s.Pool.Tag == 0 || s.Pool.Tag == tag);
}

bool ShouldFailIrpAllocation() {
  Knobs& s = State();
  if (!s.Armed.load(std::memory_order_acquire)) return false;
  std::lock_guard<std::mutex> guard(s.Lock);
  return FireKnob(s.Irp, true);
}

bool ShouldFailThreadCreation() {
  Knobs& s = State();
  if (!s.Armed.load(std::memory_order_acquire)) return false;
  std::lock_guard<std::mutex> guard(s.Lock);
  return FireKnob(s.Thread, true);
}

}  // namespace detail
}  // namespace kd5510::kernel
