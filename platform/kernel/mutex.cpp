/*
 * Sets up, releases and reads a recursive mutex, all under the dispatcher stripe lock chosen by
 * its header. A positive SignalState means free; only the owner's last release restores it and
 * wakes the waiters.
 */
#include "platform/kernel/mutex.h"

#include "platform/kernel/dispatcher_internal.h"
#include "platform/kernel/verifier_internal.h"

using kd5510::kernel::detail::DispatcherStripe;
using kd5510::kernel::detail::Failf;
using kd5510::kernel::detail::Self;
using kd5510::kernel::detail::SelfToken;
using kd5510::kernel::detail::StripeOf;

VOID KeInitializeMutex(PKMUTEX Mutex, ULONG Level) {
  std::lock_guard<std::mutex> lock(StripeOf(&Mutex->Header).Lock);
  Mutex->Header.Type = KdObjectMutex;
  Mutex->Header.SignalState = 1;
  Mutex->OwnerThread = 0;
  Mutex->RecursionCount = 0;
  Mutex->Level = Level;
}

LONG KeReleaseMutex(PKMUTEX Mutex, BOOLEAN /*Wait*/) {
  DispatcherStripe& stripe = StripeOf(&Mutex->Header);
  std::unique_lock<std::mutex> lock(stripe.Lock);
  if (Mutex->Header.Type != KdObjectMutex) {
    // Unlocked before reporting, so a failure handler that comes back to this stripe does not
    // deadlock.
    lock.unlock();
    Failf("KeReleaseMutex on %p, which is not an initialised mutex", static_cast<void*>(Mutex));
    return 0;
  }
  if (Mutex->Header.SignalState > 0 || Mutex->OwnerThread != SelfToken()) {
    bool free = Mutex->Header.SignalState > 0;
    lock.unlock();
    Failf("KeReleaseMutex on %p, which %s", static_cast<void*>(Mutex),
          free ? "is not held" : "another thread holds");
    return 0;
  }
  LONG previous = Mutex->Header.SignalState;
  // After three acquisitions by the owner, the first two releases only lower the count from 3 to
  // 1; the third frees the mutex.
  if (--Mutex->RecursionCount == 0) {
    Mutex->OwnerThread = 0;
    Mutex->Header.SignalState = 1;
    Self().MutexesHeld--;
    // Woken after the state is set and with the stripe still locked, so waiters find the mutex
    // free.
    kd5510::kernel::detail::WakeWaiters(stripe, &Mutex->Header);
  }
  return previous;
}

LONG KeReadStateMutex(PKMUTEX Mutex) {
  std::lock_guard<std::mutex> lock(StripeOf(&Mutex->Header).Lock);
  return Mutex->Header.SignalState;
}
