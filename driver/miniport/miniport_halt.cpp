#include "common/chip_access.h"
#include "driver/control/adapter_state.h"
#include "driver/control/control_device.h"
#include "driver/control/driver_globals.h"
#include "driver/control/pool_tags.h"
#include "driver/control/usb_transfer.h"
#include "driver/datapath/datapath_entry_points.h"
#include "driver/miniport/adapter_lifecycle.h"
#include "driver/miniport/miniport.h"

namespace {

// The thread may still be between its last decrement and its end; the
// context must outlive it, so wait for the thread object itself.
VOID JoinWorkerThread(PHANDLE ThreadHandle) {
  if (*ThreadHandle == nullptr) return;
  PVOID thread = nullptr;
  if (NT_SUCCESS(ObReferenceObjectByHandle(*ThreadHandle, THREAD_ALL_ACCESS, *PsThreadType,
                                           KernelMode, &thread, nullptr))) {
    KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr);
    ObDereferenceObject(thread);
  }
  ZwClose(*ThreadHandle);
  *ThreadHandle = nullptr;
}

}  // namespace

VOID WakeWorkerThreads(PADAPTER_CONTEXT Adapter) {
  NdisSetEvent(&Adapter->LinkPollEvent);
  NdisSetEvent(&Adapter->ReceiveEvent);
}

VOID DropAdapterAndWaitIdle(PADAPTER_CONTEXT Adapter) {
  DereferenceAdapter(Adapter);
  NdisWaitEvent(&Adapter->IdleEvent, 0);
  JoinWorkerThread(&Adapter->LinkPollThreadHandle);
  JoinWorkerThread(&Adapter->ReceiveThreadHandle);
}

VOID MiniportHalt(NDIS_HANDLE MiniportAdapterContext) {
  PADAPTER_CONTEXT adapter = static_cast<PADAPTER_CONTEXT>(MiniportAdapterContext);

  // From here the control device and the send path refuse new work.
  SetAdapterFlag(adapter, ADAPTER_FLAG_HALT_IN_PROGRESS);
  DeregisterControlDevice(adapter);

  // Stops the MAC, even when the device has gone; the outcome changes
  // nothing here.
  WriteRegister32(adapter, kd5510::REG_MAC_CONTROL, kd5510::MAC_CONTROL_HALT);

  RequestHalt(adapter);
  CancelReceiveTransfers(adapter);
  CancelSendTransfers(adapter);
  CancelControlTransfers(adapter);
  WakeWorkerThreads(adapter);

  DropAdapterAndWaitIdle(adapter);

  NdisMDeregisterAdapterShutdownHandler(adapter->MiniportAdapterHandle);
  FreeAdapter(adapter);
}

VOID FreeAdapter(PADAPTER_CONTEXT Adapter) {
  ReleaseReceiveSlots(Adapter);

  if (Adapter->BufferPool != nullptr) NdisFreeBufferPool(Adapter->BufferPool);
  if (Adapter->PacketPool != nullptr) NdisFreePacketPool(Adapter->PacketPool);

  if (ClearAdapterFlag(Adapter, ADAPTER_FLAG_LOOKASIDE_READY) & ADAPTER_FLAG_LOOKASIDE_READY) {
    ExDeleteNPagedLookasideList(&Adapter->ReceiveBufferList);
  }

  if (Adapter->AdapterListLink.Flink != nullptr) {
    KeWaitForSingleObject(&AdapterListMutex, Executive, KernelMode, FALSE, nullptr);
    RemoveEntryList(&Adapter->AdapterListLink);
    KeReleaseMutex(&AdapterListMutex, FALSE);
  }

  NdisFreeMemory(Adapter, sizeof(ADAPTER_CONTEXT), 0);
}
