// The pieces MiniportInitialize's undo and MiniportHalt share.
#pragma once

#include "driver/control/adapter_context.h"

// Sets LinkPollEvent and ReceiveEvent, so that both threads wake and look
// at HaltRequested.
VOID WakeWorkerThreads(PADAPTER_CONTEXT Adapter);

// Drops the adapter's own count, waits for IdleEvent and joins the worker
// threads that were started. When it returns nothing uses the adapter.
VOID DropAdapterAndWaitIdle(PADAPTER_CONTEXT Adapter);

// Frees what Initialize set up, whatever step it reached: the receive
// slots, the pools, the lookaside list, the adapter's place in AdapterList
// and the context memory.
VOID FreeAdapter(PADAPTER_CONTEXT Adapter);
