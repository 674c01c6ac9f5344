// Waitable objects (events, mutexes, threads) share one header, so that
// KeWaitForSingleObject takes any of them.
#pragma once

#include "platform/kernel/types.h"

// Object kinds; 0 marks an object nobody initialised.
enum KD_OBJECT_KIND : UCHAR {
  KdObjectUninitialised = 0,
  KdObjectNotificationEvent = 1,
  KdObjectSynchronizationEvent = 2,
  KdObjectMutex = 3,
  KdObjectThread = 4,
};

struct DISPATCHER_HEADER {
  UCHAR Type;        // KD_OBJECT_KIND
  UCHAR Reserved[3];
  LONG SignalState;  // > 0 when signalled (a mutex: 1 when free)
};

// Waits until the object is signalled. Timeout: null waits for ever; a
// negative value is relative, in 100 ns units; a positive one is an absolute
// system time; zero only tests. Returns STATUS_SUCCESS or STATUS_TIMEOUT.
// A wait that can block is an error at DISPATCH_LEVEL.
NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON WaitReason, KPROCESSOR_MODE WaitMode,
                               BOOLEAN Alertable, PLARGE_INTEGER Timeout);

// Sleeps for Interval (negative: relative, 100 ns units). PASSIVE_LEVEL only.
NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE WaitMode, BOOLEAN Alertable,
                                PLARGE_INTEGER Interval);

namespace kd5510::kernel {

// Tests only: divides every relative time-out and delay by `divisor` (1 is
// real time), so that code polling every few seconds runs quickly.
void SetWaitTimeDivisor(ULONG divisor);

}  // namespace kd5510::kernel
