// Spin locks. Acquiring raises the thread to DISPATCH_LEVEL; releasing must
// happen at DISPATCH_LEVEL on the owning thread and restores the old level.
#pragma once

#include "platform/kernel/types.h"

// 0 when free; otherwise the owning thread's token. Plain data, so a zeroed
// record followed by KeInitializeSpinLock is a valid lock.
typedef ULONG_PTR KSPIN_LOCK;
typedef KSPIN_LOCK* PKSPIN_LOCK;

VOID KeInitializeSpinLock(PKSPIN_LOCK SpinLock);
VOID KeAcquireSpinLock(PKSPIN_LOCK SpinLock, PKIRQL OldIrql);
KIRQL KeAcquireSpinLockRaiseToDpc(PKSPIN_LOCK SpinLock);
VOID KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql);
// For callers already at DISPATCH_LEVEL; the level does not change.
VOID KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock);
VOID KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK SpinLock);
