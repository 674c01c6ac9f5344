// The adapter's shared state words: the work count with its IdleEvent, the
// halt request the worker threads watch, and StateFlags. Each is changed
// only atomically, from any thread and at any level up to DISPATCH_LEVEL.
#pragma once

#include "driver/control/adapter_context.h"

// One more piece of work on the adapter.
inline VOID ReferenceAdapter(PADAPTER_CONTEXT Adapter) { InterlockedIncrement(&Adapter->RefCount); }

// One piece of work less; the one that makes the count zero sets IdleEvent,
// judged by the value its own decrement produced.
inline VOID DereferenceAdapter(PADAPTER_CONTEXT Adapter) {
  if (InterlockedDecrement(&Adapter->RefCount) == 0) NdisSetEvent(&Adapter->IdleEvent);
}

inline BOOLEAN HaltWasRequested(PADAPTER_CONTEXT Adapter) {
  return __atomic_load_n(&Adapter->HaltRequested, __ATOMIC_SEQ_CST);
}

inline VOID RequestHalt(PADAPTER_CONTEXT Adapter) {
  __atomic_store_n(&Adapter->HaltRequested, static_cast<UCHAR>(1), __ATOMIC_SEQ_CST);
}

inline BOOLEAN AdapterFlagSet(PADAPTER_CONTEXT Adapter, ULONG Flag) {
  return (__atomic_load_n(&Adapter->StateFlags, __ATOMIC_SEQ_CST) & Flag) != 0 ? TRUE : FALSE;
}

// Both return the flags as they were before the change.
inline ULONG SetAdapterFlag(PADAPTER_CONTEXT Adapter, ULONG Flag) {
  return InterlockedOr(&Adapter->StateFlags, Flag);
}

inline ULONG ClearAdapterFlag(PADAPTER_CONTEXT Adapter, ULONG Flag) {
  return InterlockedAnd(&Adapter->StateFlags, ~Flag);
}
