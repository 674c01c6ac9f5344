// Waitable objects stay plain data (a zeroed record plus its initialiser is
// valid); their state lives under the lock of a stripe chosen by the
// object's address, and each waiter sleeps on its own condition variable,
// listed in that stripe.
#include "platform/kernel/dispatcher.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>

#include "platform/kernel/dispatcher_internal.h"
#include "platform/kernel/mutex.h"
#include "platform/kernel/system_time.h"
#include "platform/kernel/verifier_internal.h"

namespace kd5510::kernel {
namespace {

std::atomic<ULONG> g_waitDivisor{1};

// The time-out as a steady deadline; false for "no time-out".
bool Deadline(PLARGE_INTEGER timeout, std::chrono::steady_clock::time_point* deadline) {
  if (timeout == nullptr) return false;
  LONGLONG relative = 0;  // 100 ns units from now
  if (timeout->QuadPart < 0) {
    relative = -timeout->QuadPart / static_cast<LONGLONG>(g_waitDivisor.load());
  } else if (timeout->QuadPart > 0) {
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    relative = timeout->QuadPart > now.QuadPart ? timeout->QuadPart - now.QuadPart : 0;
  }
  *deadline = std::chrono::steady_clock::now() +
              std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                  std::chrono::nanoseconds(relative * 100));
  return true;
}

bool IsKnownKind(UCHAR type) {
  return type == KdObjectNotificationEvent || type == KdObjectSynchronizationEvent ||
         type == KdObjectMutex || type == KdObjectThread;
}

// Takes the object for the caller when it is signalled; lock held.
bool TrySatisfy(DISPATCHER_HEADER* header) {
  switch (header->Type) {
    case KdObjectNotificationEvent:
    case KdObjectThread:
      return header->SignalState > 0;
    case KdObjectSynchronizationEvent:
      if (header->SignalState <= 0) return false;
      header->SignalState = 0;
      return true;
    case KdObjectMutex: {
      auto* mutex = reinterpret_cast<KMUTEX*>(header);
      ULONG_PTR me = detail::SelfToken();
      if (header->SignalState > 0) {
        header->SignalState = 0;
        mutex->OwnerThread = me;
        mutex->RecursionCount = 1;
        detail::Self().MutexesHeld++;
        return true;
      }
      if (mutex->OwnerThread == me) {
        mutex->RecursionCount++;
        return true;
      }
      return false;
    }
    default:
      return false;
  }
}

}  // namespace

void SetWaitTimeDivisor(ULONG divisor) { g_waitDivisor.store(divisor == 0 ? 1 : divisor); }

namespace detail {

DispatcherStripe& StripeOf(const void* object) {
  constexpr size_t kStripes = 64;
  static DispatcherStripe stripes[kStripes];
  // Objects are at least 16 bytes apart; the low bits say nothing.
  const size_t h = std::hash<const void*>{}(object);
  return stripes[(h >> 4) % kStripes];
}

}  // namespace detail
}  // namespace kd5510::kernel

using namespace kd5510::kernel;

NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON /*WaitReason*/,
                               KPROCESSOR_MODE /*WaitMode*/, BOOLEAN Alertable,
                               PLARGE_INTEGER Timeout) {
  auto* header = static_cast<DISPATCHER_HEADER*>(Object);
  bool mayBlock = Timeout == nullptr || Timeout->QuadPart != 0;
  KIRQL irql = detail::Self().Irql;
  if (mayBlock && irql >= DISPATCH_LEVEL) {
    detail::Failf("KeWaitForSingleObject on %p at %s with a time-out that is not zero; "
                  "a blocking wait needs a level below DISPATCH_LEVEL",
                  Object, detail::IrqlName(irql));
  }
  if (Alertable) detail::Failf("KeWaitForSingleObject: alertable waits are not supported");

  std::chrono::steady_clock::time_point deadline;
  bool timed = Deadline(Timeout, &deadline);
  detail::DispatcherStripe& stripe = detail::StripeOf(header);
  std::unique_lock<std::mutex> lock(stripe.Lock);
  if (!IsKnownKind(header->Type)) {
    lock.unlock();
    detail::Failf("KeWaitForSingleObject on %p, which is not an initialised event, mutex or "
                  "thread",
                  Object);
    return STATUS_INVALID_PARAMETER;
  }
  if (TrySatisfy(header)) return STATUS_SUCCESS;
  if (!mayBlock) return STATUS_TIMEOUT;

  // A thread waits for one object at a time.
  thread_local detail::WaitBlock block;
  block.Object = header;
  block.Next = stripe.Waiters;
  stripe.Waiters = &block;
  NTSTATUS status = STATUS_SUCCESS;
  for (;;) {
    if (TrySatisfy(header)) break;
    if (!timed) {
      block.Wake.wait(lock);
    } else if (block.Wake.wait_until(lock, deadline) == std::cv_status::timeout) {
      if (!TrySatisfy(header)) status = STATUS_TIMEOUT;
      break;
    }
  }
  for (detail::WaitBlock** link = &stripe.Waiters; *link != nullptr; link = &(*link)->Next) {
    if (*link == &block) {
      *link = block.Next;
      break;
    }
  }
  block.Object = nullptr;
  return status;
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE /*WaitMode*/, BOOLEAN /*Alertable*/,
                                PLARGE_INTEGER Interval) {
  detail::RequireIrqlAtMost(APC_LEVEL, "KeDelayExecutionThread");
  std::chrono::steady_clock::time_point deadline;
  if (Interval == nullptr || !Deadline(Interval, &deadline)) return STATUS_SUCCESS;
  // Sleep on a private condition variable so that a long delay is one sleep.
  std::mutex m;
  std::condition_variable cv;
  std::unique_lock<std::mutex> lock(m);
  while (cv.wait_until(lock, deadline) != std::cv_status::timeout) {
  }
  return STATUS_SUCCESS;
}
