// The kernel mutex: owned by one thread, recursive for its owner, acquired
// with KeWaitForSingleObject and released by the owner only.
#pragma once

#include "platform/kernel/dispatcher.h"

struct KMUTEX {
  DISPATCHER_HEADER Header;
  ULONG_PTR OwnerThread;  // this layer's token of the owning thread, 0 when free
  LONG RecursionCount;
  ULONG Level;
};
typedef KMUTEX* PKMUTEX;

VOID KeInitializeMutex(PKMUTEX Mutex, ULONG Level);
// Returns the previous signal state. Wait is accepted and ignored.
LONG KeReleaseMutex(PKMUTEX Mutex, BOOLEAN Wait);
LONG KeReadStateMutex(PKMUTEX Mutex);
