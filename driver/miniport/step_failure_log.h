// One line on the debug output for a step of driver entry or of the
// adapter lifecycle that failed: the handler, the step and its status, so
// that a failed start can be told apart from another without a debugger.
#pragma once

#include "platform/kernel/debug.h"
#include "platform/kernel/types.h"

inline VOID LogStepFailure(PCSTR Handler, PCSTR Step, NTSTATUS Status) {
  DbgPrintEx(DPFLTR_IHVNETWORK_ID, DPFLTR_ERROR_LEVEL, "KD5510: %s: %s failed, status 0x%08X\n", Handler, Step,
             static_cast<ULONG>(Status));
}
