// NDIS events and thread pacing, on the kernel's notification events and
// delays. Waiting and sleeping are for PASSIVE_LEVEL; the kernel layer
// reports a blocking wait at DISPATCH_LEVEL.
#pragma once

#include "platform/kernel/events.h"
#include "platform/ndis/ndis_types.h"

struct NDIS_EVENT {
  KEVENT Event;
};
typedef NDIS_EVENT* PNDIS_EVENT;

// A notification event, not signalled.
VOID NdisInitializeEvent(PNDIS_EVENT Event);
// Signals the event; it stays signalled until reset. Up to DISPATCH_LEVEL.
VOID NdisSetEvent(PNDIS_EVENT Event);
VOID NdisResetEvent(PNDIS_EVENT Event);
// Waits until the event is signalled or MsToWait milliseconds have passed;
// 0 waits for ever. TRUE when the event was signalled, FALSE on time-out.
BOOLEAN NdisWaitEvent(PNDIS_EVENT Event, UINT MsToWait);

// Sleeps at least MicrosecondsToSleep microseconds. PASSIVE_LEVEL only.
VOID NdisMSleep(ULONG MicrosecondsToSleep);
