// Where every waitable object's state lives, for the kernel layer's own
// files.
#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/kernel/dispatcher.h"

namespace kd5510::kernel::detail {

// An object's state is guarded by the lock of the stripe its address falls
// in, and its waiters sleep on that stripe's condition. One lock for all
// objects made every adapter's requests wait on every other's (and each
// signal woke the waiters of unrelated objects); no call works on two
// objects at once, so one stripe per call is enough.
struct DispatcherStripe {
  std::mutex Lock;
  std::condition_variable Waiters;
};

DispatcherStripe& StripeOf(const void* object);

// Wakes the threads waiting on the stripe's objects. Call it after the
// stripe's lock is released: a woken waiter then does not wait for the
// lock, and the object itself is not touched (it may be gone already).
inline void WakeWaiters(DispatcherStripe& stripe) { stripe.Waiters.notify_all(); }

}  // namespace kd5510::kernel::detail
