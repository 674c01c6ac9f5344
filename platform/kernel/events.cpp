#include "platform/kernel/events.h"

#include "platform/kernel/dispatcher_internal.h"
#include "platform/kernel/verifier_internal.h"

using kd5510::kernel::detail::DispatcherStripe;
using kd5510::kernel::detail::Failf;
using kd5510::kernel::detail::StripeOf;
using kd5510::kernel::detail::WakeWaiters;

namespace {

// Checks the object with the dispatcher lock held; reports without it.
bool IsEvent(const KEVENT* event, std::unique_lock<std::mutex>& lock, const char* call) {
  UCHAR type = event->Header.Type;
  if (type == KdObjectNotificationEvent || type == KdObjectSynchronizationEvent) return true;
  lock.unlock();
  Failf("%s on %p, which is not an initialised event", call, static_cast<const void*>(event));
  return false;
}

}  // namespace

VOID KeInitializeEvent(PKEVENT Event, EVENT_TYPE Type, BOOLEAN State) {
  std::lock_guard<std::mutex> lock(StripeOf(&Event->Header).Lock);
  Event->Header.Type =
      Type == NotificationEvent ? KdObjectNotificationEvent : KdObjectSynchronizationEvent;
  Event->Header.SignalState = State ? 1 : 0;
}

LONG KeSetEvent(PKEVENT Event, KPRIORITY /*Increment*/, BOOLEAN /*Wait*/) {
  kd5510::kernel::detail::RequireIrqlAtMost(DISPATCH_LEVEL, "KeSetEvent");
  DispatcherStripe& stripe = StripeOf(&Event->Header);
  std::unique_lock<std::mutex> lock(stripe.Lock);
  if (!IsEvent(Event, lock, "KeSetEvent")) return 0;
  LONG previous = Event->Header.SignalState;
  Event->Header.SignalState = 1;
  // The waker must not touch the event after this: a waiter may return and
  // let it go out of scope as soon as the lock is released.
  WakeWaiters(stripe, &Event->Header);
  return previous;
}

VOID KeClearEvent(PKEVENT Event) { KeResetEvent(Event); }

LONG KeResetEvent(PKEVENT Event) {
  std::unique_lock<std::mutex> lock(StripeOf(&Event->Header).Lock);
  if (!IsEvent(Event, lock, "KeResetEvent")) return 0;
  LONG previous = Event->Header.SignalState;
  Event->Header.SignalState = 0;
  return previous;
}

LONG KeReadStateEvent(PKEVENT Event) {
  std::unique_lock<std::mutex> lock(StripeOf(&Event->Header).Lock);
  if (!IsEvent(Event, lock, "KeReadStateEvent")) return 0;
  return Event->Header.SignalState;
}
