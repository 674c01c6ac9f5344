/*
 * Brings one adapter up, from choosing the medium to a configured chip with its link poll and
 * receive threads running. The adapter context is built in stages, and its null handles, flags and
 * list link record how far the work got, so the shared teardown can undo a partial start. Failures
 * before the adapter's count is taken free the context directly. Later ones go through
 * AbandonInitialize, which first waits until nothing uses the adapter. The shutdown handler and
 * the control device come last, after every step that can fail the start.
 */
#include "driver/control/adapter_state.h"
#include "driver/control/chip_initialize.h"
#include "driver/control/control_device.h"
#include "driver/control/driver_globals.h"
#include "driver/control/pool_tags.h"
#include "driver/control/registry_parameters.h"
#include "driver/control/usb_configuration.h"
#include "driver/control/usb_transfer.h"
#include "driver/datapath/datapath_entry_points.h"
#include "driver/miniport/adapter_lifecycle.h"
#include "driver/miniport/miniport.h"
#include "driver/miniport/step_failure_log.h"

namespace {

VOID LogInitializeFailure(PCSTR Step, NTSTATUS Status) {
  LogStepFailure("MiniportInitialize", Step, Status);
}

// Index of the first NdisMedium802_3 entry; false when there is none.
bool FindEthernetMedium(const NDIS_MEDIUM* MediumArray, UINT MediumArraySize, PUINT Index) {
  // The first match wins: for an array of NdisMedium802_5 and NdisMedium802_3 the index is 1.
  // Without a match, Index is left unwritten.
  for (UINT i = 0; i < MediumArraySize; ++i) {
    if (MediumArray[i] == NdisMedium802_3) {
      *Index = i;
      return true;
    }
  }
  return false;
}

VOID ListAdapter(PADAPTER_CONTEXT Adapter) {
  KeWaitForSingleObject(&AdapterListMutex, Executive, KernelMode, FALSE, nullptr);
  // Linking makes Flink non-null, which is how FreeAdapter knows that the adapter must be taken
  // off the list again.
  InsertTailList(&AdapterList, &Adapter->AdapterListLink);
  KeReleaseMutex(&AdapterListMutex, FALSE);
}

// The adapter is the thread's start argument. The handle is kept in the context because
// JoinWorkerThread needs it to wait for the thread's end before the memory is freed.
NTSTATUS StartWorkerThread(PADAPTER_CONTEXT Adapter, PKSTART_ROUTINE Routine, PHANDLE Handle) {
  return PsCreateSystemThread(Handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, Routine,
                              Adapter);
}

// Undoes an Initialize that failed after the adapter's count was taken.
// With a worker thread running, the thread must see the halt and leave
// before the context goes; without one, dropping the count is enough.
NDIS_STATUS AbandonInitialize(PADAPTER_CONTEXT Adapter) {
  if (Adapter->LinkPollThreadHandle != nullptr || Adapter->ReceiveThreadHandle != nullptr) {
    // The halt is requested before the threads are woken. A thread woken first could look at
    // HaltRequested too early and go back to waiting, and the join would then hang.
    RequestHalt(Adapter);
    CancelControlTransfers(Adapter);
    WakeWorkerThreads(Adapter);
  }
  DropAdapterAndWaitIdle(Adapter);
  FreeAdapter(Adapter);
  return NDIS_STATUS_FAILURE;
}

}  // namespace

NDIS_STATUS MiniportInitialize(PNDIS_STATUS /*OpenErrorStatus*/, PUINT SelectedMediumIndex,
                               PNDIS_MEDIUM MediumArray, UINT MediumArraySize,
                               NDIS_HANDLE MiniportAdapterHandle,
                               NDIS_HANDLE WrapperConfigurationContext) {
  UINT medium = 0;
  if (!FindEthernetMedium(MediumArray, MediumArraySize, &medium)) {
    LogInitializeFailure("choosing an 802.3 medium", NDIS_STATUS_UNSUPPORTED_MEDIA);
    return NDIS_STATUS_UNSUPPORTED_MEDIA;
  }
  *SelectedMediumIndex = medium;

  PVOID memory = nullptr;
  NDIS_STATUS status = NdisAllocateMemoryWithTag(&memory, sizeof(ADAPTER_CONTEXT), ADAPTER_POOL_TAG);
  if (status != NDIS_STATUS_SUCCESS) {
    LogInitializeFailure("allocating the adapter context", status);
    return status;
  }

  PADAPTER_CONTEXT adapter = static_cast<PADAPTER_CONTEXT>(memory);
  // The teardown depends on this zeroing: null pools, thread handles and list link mean "not set
  // up yet", so FreeAdapter and AbandonInitialize can run after any later step.
  NdisZeroMemory(adapter, sizeof(ADAPTER_CONTEXT));
  KeInitializeMutex(&adapter->ControlMutex, 0);
  InitializeListHead(&adapter->ControlIrpList);
  KeInitializeSpinLock(&adapter->SendLock);
  InitializeListHead(&adapter->SendIrpList);
  adapter->DevicePowerState = ADAPTER_POWER_D0;

  ExInitializeNPagedLookasideList(&adapter->ReceiveBufferList, nullptr, nullptr, 0,
                                  RECEIVE_BUFFER_SIZE, ADAPTER_POOL_TAG, 0);
  // Initialising the lookaside list returns no status, so this flag records that it exists.
  // FreeAdapter clears the flag and deletes the list only if it was set.
  SetAdapterFlag(adapter, ADAPTER_FLAG_LOOKASIDE_READY);
  SetAdapterFlag(adapter, ADAPTER_FLAG_MEDIA_DISCONNECTED);

  NdisAllocatePacketPool(&status, &adapter->PacketPool, PACKET_POOL_DESCRIPTORS,
                         PACKET_PROTOCOL_RESERVED);
  if (status != NDIS_STATUS_SUCCESS) {
    LogInitializeFailure("allocating the packet pool", status);
    adapter->PacketPool = nullptr;
    // FreeAdapter is called directly here: no count has been taken and IdleEvent is not
    // initialised yet, so DropAdapterAndWaitIdle could not be used.
    FreeAdapter(adapter);
    return status;
  }
  NdisAllocateBufferPool(&status, &adapter->BufferPool, BUFFER_POOL_DESCRIPTORS);
  if (status != NDIS_STATUS_SUCCESS) {
    LogInitializeFailure("allocating the buffer pool", status);
    adapter->BufferPool = nullptr;
    FreeAdapter(adapter);
    return status;
  }

  // The events must be ready before the count is taken and before a thread starts, because the
  // teardown waits on IdleEvent and wakes the threads through the other two.
  NdisInitializeEvent(&adapter->IdleEvent);
  NdisInitializeEvent(&adapter->LinkPollEvent);
  NdisInitializeEvent(&adapter->ReceiveEvent);
  ReferenceAdapter(adapter);
  ListAdapter(adapter);

  NdisMGetDeviceProperty(MiniportAdapterHandle, &adapter->PhysicalDeviceObject,
                         &adapter->FunctionalDeviceObject, &adapter->NextDeviceObject, nullptr,
                         nullptr);
  // MiniportHalt needs this handle later to deregister the shutdown handler.
  adapter->MiniportAdapterHandle = MiniportAdapterHandle;

  // Makes the context the value NDIS passes to the other handlers, which cast it back to
  // PADAPTER_CONTEXT. Deserialised means NDIS does not serialise calls into the miniport, so the
  // driver does its own locking.
  NdisMSetAttributesEx(MiniportAdapterHandle, adapter, 0, NDIS_ATTRIBUTE_DESERIALIZE,
                       NdisInterfaceInternal);

  // From here on every failure is NDIS_STATUS_FAILURE, after the undo.
  NTSTATUS stepStatus = ConfigureUsbDevice(adapter);
  if (!NT_SUCCESS(stepStatus)) {
    LogInitializeFailure("configuring the USB device", stepStatus);
    return AbandonInitialize(adapter);
  }
  // Settles the permanent address over USB, so it needs the configured device.
  status = ReadRegistryParameters(adapter, WrapperConfigurationContext);
  if (status != NDIS_STATUS_SUCCESS) {
    LogInitializeFailure("reading the registry parameters", status);
    return AbandonInitialize(adapter);
  }
  stepStatus = InitializeChip(adapter, ChipInitializeCaller::Initialize);
  if (!NT_SUCCESS(stepStatus)) {
    LogInitializeFailure("initialising the chip", stepStatus);
    return AbandonInitialize(adapter);
  }
  stepStatus = StartWorkerThread(adapter, LinkPollThread, &adapter->LinkPollThreadHandle);
  if (!NT_SUCCESS(stepStatus)) {
    LogInitializeFailure("starting the link poll thread", stepStatus);
    // A null handle marks the thread as never started; JoinWorkerThread would try to wait on and
    // close anything else.
    adapter->LinkPollThreadHandle = nullptr;
    return AbandonInitialize(adapter);
  }
  // The slots are allocated before the receive thread starts. On teardown the order is reversed:
  // FreeAdapter releases them only after both threads have been joined.
  status = AllocateReceiveSlots(adapter);
  if (status != NDIS_STATUS_SUCCESS) {
    LogInitializeFailure("allocating the receive slots", status);
    return AbandonInitialize(adapter);
  }
  stepStatus = StartWorkerThread(adapter, ReceiveThread, &adapter->ReceiveThreadHandle);
  if (!NT_SUCCESS(stepStatus)) {
    LogInitializeFailure("starting the receive thread", stepStatus);
    adapter->ReceiveThreadHandle = nullptr;
    return AbandonInitialize(adapter);
  }

  // Registered only after the last step that can fail, so AbandonInitialize has no shutdown
  // handler to remove; MiniportHalt removes it.
  NdisMRegisterAdapterShutdownHandler(MiniportAdapterHandle, adapter, MiniportShutdown);

  // An adapter without a control device still runs.
  RegisterControlDevice(adapter);
  return NDIS_STATUS_SUCCESS;
}
