/*
 * Puts NDIS events and sleeps on kernel notification events and delays, converting milliseconds
 * and microseconds into the 100-nanosecond ticks that kernel timeouts count in.
 */
#include "platform/ndis/events.h"

#include "platform/kernel/dispatcher.h"

namespace {

constexpr LONGLONG kTicksPerMillisecond = 10'000;
constexpr LONGLONG kTicksPerMicrosecond = 10;

}  // namespace

VOID NdisInitializeEvent(PNDIS_EVENT Event) {
  KeInitializeEvent(&Event->Event, NotificationEvent, FALSE);
}

VOID NdisSetEvent(PNDIS_EVENT Event) { KeSetEvent(&Event->Event, IO_NO_INCREMENT, FALSE); }

VOID NdisResetEvent(PNDIS_EVENT Event) { KeClearEvent(&Event->Event); }

BOOLEAN NdisWaitEvent(PNDIS_EVENT Event, UINT MsToWait) {
  NTSTATUS status;
  if (MsToWait == 0) {
    status = KeWaitForSingleObject(&Event->Event, Executive, KernelMode, FALSE, nullptr);
  } else {
    LARGE_INTEGER timeout;
    // Negative means relative to now. The cast widens the value before the multiplication, so no
    // UINT of milliseconds overflows: 5 ms becomes -50,000 ticks.
    timeout.QuadPart = -static_cast<LONGLONG>(MsToWait) * kTicksPerMillisecond;
    status = KeWaitForSingleObject(&Event->Event, Executive, KernelMode, FALSE, &timeout);
  }
  return status == STATUS_SUCCESS ? TRUE : FALSE;
}

VOID NdisMSleep(ULONG MicrosecondsToSleep) {
  LARGE_INTEGER interval;
  interval.QuadPart = -static_cast<LONGLONG>(MicrosecondsToSleep) * kTicksPerMicrosecond;
  KeDelayExecutionThread(KernelMode, FALSE, &interval);
}
