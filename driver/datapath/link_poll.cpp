// The link poll: every 2 seconds the chip's link status register is read,
// the media-disconnected flag and LinkSpeed follow it, and each change of
// link state is indicated to NDIS once.
#include "common/chip_access.h"
#include "driver/control/adapter_state.h"
#include "driver/control/usb_transfer.h"
#include "driver/datapath/datapath_entry_points.h"
#include "driver/datapath/link_speed.h"
#include "driver/datapath/worker_thread.h"
#include "platform/ndis/indications.h"

namespace {

constexpr UINT LINK_POLL_INTERVAL_MS = 2000;

VOID IndicateMediaStatus(PADAPTER_CONTEXT Adapter, NDIS_STATUS Status) {
  NdisMIndicateStatus(Adapter->MiniportAdapterHandle, Status, nullptr, 0);
  NdisMIndicateStatusComplete(Adapter->MiniportAdapterHandle);
}

// Brings the reported state in line with one successful read. The flag
// changes before the indication, and a state already reported is not
// indicated again; a change of speed alone is never indicated.
VOID ApplyLinkStatus(PADAPTER_CONTEXT Adapter, ULONG LinkStatus) {
  if (LinkStatus & kd5510::LINK_STATUS_UP) {
    if (ClearAdapterFlag(Adapter, ADAPTER_FLAG_MEDIA_DISCONNECTED) &
        ADAPTER_FLAG_MEDIA_DISCONNECTED) {
      IndicateMediaStatus(Adapter, NDIS_STATUS_MEDIA_CONNECT);
    }
  } else if (!(SetAdapterFlag(Adapter, ADAPTER_FLAG_MEDIA_DISCONNECTED) &
               ADAPTER_FLAG_MEDIA_DISCONNECTED)) {
    IndicateMediaStatus(Adapter, NDIS_STATUS_MEDIA_DISCONNECT);
  }
  const ULONG speed =
      (LinkStatus & kd5510::LINK_STATUS_100M) ? LINK_SPEED_100_MBPS : LINK_SPEED_10_MBPS;
  __atomic_store_n(&Adapter->LinkSpeed, speed, __ATOMIC_SEQ_CST);
}

}  // namespace

VOID LinkPollThread(PVOID StartContext) {
  PADAPTER_CONTEXT adapter = WorkerThreadEnter(StartContext);
  while (!HaltWasRequested(adapter)) {
    NdisWaitEvent(&adapter->LinkPollEvent, LINK_POLL_INTERVAL_MS);
    // Only Halt sets the event: it ends the thread at once, without a last
    // read of a chip that is being stopped.
    if (HaltWasRequested(adapter)) break;
    ULONG linkStatus = 0;
    // A failed read changes nothing; the next attempt follows the next wait.
    if (!NT_SUCCESS(ReadRegister32(adapter, kd5510::REG_LINK_STATUS, &linkStatus))) continue;
    ApplyLinkStatus(adapter, linkStatus);
  }
  WorkerThreadLeave(adapter);
}
