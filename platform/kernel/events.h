// Kernel events. A notification event stays signalled until cleared; a
// synchronization event releases one waiter and clears itself.
#pragma once

#include "platform/kernel/dispatcher.h"

enum EVENT_TYPE { NotificationEvent = 0, SynchronizationEvent = 1 };

struct KEVENT {
  DISPATCHER_HEADER Header;
};
typedef KEVENT* PKEVENT;

VOID KeInitializeEvent(PKEVENT Event, EVENT_TYPE Type, BOOLEAN State);
// Returns the previous state. Wait is accepted and ignored.
LONG KeSetEvent(PKEVENT Event, KPRIORITY Increment, BOOLEAN Wait);
VOID KeClearEvent(PKEVENT Event);
// Returns the previous state.
LONG KeResetEvent(PKEVENT Event);
LONG KeReadStateEvent(PKEVENT Event);
