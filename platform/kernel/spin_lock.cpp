/*
 * Takes and releases locks whose word is the owner's thread token, so a repeated acquire or a
 * foreign release is found by comparing it with the caller's own. The ordinary pair raises the
 * level before spinning and lowers it after unlocking. The DPC-level pair uses the same two
 * helpers, reports a wrong level and leaves it unchanged.
 */
#include "platform/kernel/spin_lock.h"

#include <thread>

#include "platform/kernel/irql.h"
#include "platform/kernel/verifier_internal.h"

using kd5510::kernel::detail::Failf;
using kd5510::kernel::detail::IrqlName;
using kd5510::kernel::detail::Self;
using kd5510::kernel::detail::SelfToken;

namespace {

void Spin(PKSPIN_LOCK lock, const char* call) {
  ULONG_PTR me = SelfToken();
  // A relaxed read is enough: only this thread stores its own token, so no other thread can make
  // this match appear or vanish.
  if (__atomic_load_n(lock, __ATOMIC_RELAXED) == me) {
    Failf("%s of spin lock %p, which this thread already holds (it would deadlock)", call,
          static_cast<void*>(lock));
    return;
  }
  for (;;) {
    // Reset on each round, because a failed exchange overwrites it with the current holder's
    // token.
    ULONG_PTR expected = 0;
    // Acquire order pairs with the release store in Unlock, so this thread sees what the previous
    // holder wrote under the lock.
    if (__atomic_compare_exchange_n(lock, &expected, me, false, __ATOMIC_ACQUIRE,
                                    __ATOMIC_RELAXED)) {
      break;
    }
    // The holder is a preemptible host thread; let it run.
    std::this_thread::yield();
  }
  Self().SpinLocksHeld++;
}

void Unlock(PKSPIN_LOCK lock, const char* call) {
  ULONG_PTR owner = __atomic_load_n(lock, __ATOMIC_RELAXED);
  if (owner != SelfToken()) {
    Failf("%s of spin lock %p, which %s", call, static_cast<void*>(lock),
          owner == 0 ? "is not held" : "another thread holds");
    return;
  }
  Self().SpinLocksHeld--;
  __atomic_store_n(lock, static_cast<ULONG_PTR>(0), __ATOMIC_RELEASE);
}

}  // namespace

VOID KeInitializeSpinLock(PKSPIN_LOCK SpinLock) { __atomic_store_n(SpinLock, 0, __ATOMIC_RELEASE); }

VOID KeAcquireSpinLock(PKSPIN_LOCK SpinLock, PKIRQL OldIrql) {
  *OldIrql = KeAcquireSpinLockRaiseToDpc(SpinLock);
}

KIRQL KeAcquireSpinLockRaiseToDpc(PKSPIN_LOCK SpinLock) {
  KIRQL old = PASSIVE_LEVEL;
  // Raised before the lock is taken, so it is not held below DISPATCH_LEVEL even briefly.
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  Spin(SpinLock, "KeAcquireSpinLock");
  return old;
}

VOID KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql) {
  KIRQL current = Self().Irql;
  if (current != DISPATCH_LEVEL) {
    Failf("KeReleaseSpinLock of spin lock %p at %s; a held spin lock means DISPATCH_LEVEL",
          static_cast<void*>(SpinLock), IrqlName(current));
  }
  Unlock(SpinLock, "KeReleaseSpinLock");
  if (NewIrql > DISPATCH_LEVEL) {
    Failf("KeReleaseSpinLock restoring %s, above DISPATCH_LEVEL", IrqlName(NewIrql));
    return;
  }
  // Lowering must not raise: if the thread was wrongly at PASSIVE_LEVEL and NewIrql is APC_LEVEL,
  // the level stays as it is.
  if (NewIrql <= current) KeLowerIrql(NewIrql);
}

VOID KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock) {
  KIRQL current = Self().Irql;
  if (current != DISPATCH_LEVEL) {
    Failf("KeAcquireSpinLockAtDpcLevel of spin lock %p at %s", static_cast<void*>(SpinLock),
          IrqlName(current));
  }
  Spin(SpinLock, "KeAcquireSpinLockAtDpcLevel");
}

VOID KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK SpinLock) {
  KIRQL current = Self().Irql;
  if (current != DISPATCH_LEVEL) {
    Failf("KeReleaseSpinLockFromDpcLevel of spin lock %p at %s", static_cast<void*>(SpinLock),
          IrqlName(current));
  }
  Unlock(SpinLock, "KeReleaseSpinLockFromDpcLevel");
}
