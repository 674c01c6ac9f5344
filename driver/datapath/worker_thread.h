// The frame every worker thread of an adapter runs in. The thread counts
// itself as work on the adapter for as long as it runs, so Halt's wait for
// the count covers it:
//
//   VOID SomeThread(PVOID StartContext) {
//     PADAPTER_CONTEXT adapter = WorkerThreadEnter(StartContext);
//     while (!HaltWasRequested(adapter)) {
//       ... the loop body, waiting on the thread's event ...
//     }
//     WorkerThreadLeave(adapter);
//   }
#pragma once

#include "driver/control/adapter_state.h"

inline PADAPTER_CONTEXT WorkerThreadEnter(PVOID StartContext) {
  PADAPTER_CONTEXT adapter = static_cast<PADAPTER_CONTEXT>(StartContext);
  ReferenceAdapter(adapter);
  return adapter;
}

// Uncounts the thread and ends it; does not return.
[[noreturn]] inline VOID WorkerThreadLeave(PADAPTER_CONTEXT Adapter) {
  DereferenceAdapter(Adapter);
  PsTerminateSystemThread(STATUS_SUCCESS);
}
