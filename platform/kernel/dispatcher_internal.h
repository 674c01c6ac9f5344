// Where every waitable object's state lives, for the kernel layer's own
// files.
#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/kernel/dispatcher.h"

namespace kd5510::kernel::detail {

// One waiting thread: the object it waits for and a condition of its own,
// so that a signal wakes the waiters of that object and nobody else.
struct WaitBlock {
  const void* Object = nullptr;
  std::condition_variable Wake;
  WaitBlock* Next = nullptr;
};

// An object's state is guarded by the lock of the stripe its address falls
// in, where its waiters' blocks are listed. One lock for all objects made
// every adapter's requests wait on every other's; no call works on two
// objects at once, so one stripe per call is enough.
struct DispatcherStripe {
  std::mutex Lock;
  WaitBlock* Waiters = nullptr;  // under Lock
};

DispatcherStripe& StripeOf(const void* object);

// Wakes the threads waiting on `object`; call with the stripe's lock held.
// Only the object's address is compared: it may be gone once the lock is
// let go.
inline void WakeWaiters(DispatcherStripe& stripe, const void* object) {
  for (WaitBlock* block = stripe.Waiters; block != nullptr; block = block->Next) {
    if (block->Object == object) block->Wake.notify_one();
  }
}

}  // namespace kd5510::kernel::detail
