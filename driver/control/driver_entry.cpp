/*
 * Brings the driver up at load: it gets the wrapper handle, empties the slot table and adapter
 * list that the adapters share, and registers the miniport handlers. After that NDIS enters the
 * driver through those handlers. Unload and shutdown do no work.
 */
#include "driver/control/datapath_calls.h"
#include "driver/control/driver_globals.h"
#include "driver/control/miniport.h"

NDIS_HANDLE WrapperHandle = nullptr;
CONTROL_DEVICE_SLOT ControlDeviceTable[CONTROL_DEVICE_SLOTS];
KSPIN_LOCK ControlDeviceLock;
LIST_ENTRY AdapterList;
KMUTEX AdapterListMutex;

NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath) {
  NdisInitializeWrapper(&WrapperHandle, DriverObject, RegistryPath, nullptr);
  // NdisInitializeWrapper returns no status, so a null handle is the sign of failure; nothing
  // needs undoing yet.
  if (WrapperHandle == nullptr) return STATUS_UNSUCCESSFUL;

  NDIS_MINIPORT_CHARACTERISTICS characteristics;
  // Handlers not assigned below stay null, which tells NDIS the driver does not supply them.
  NdisZeroMemory(&characteristics, sizeof(characteristics));
  characteristics.MajorNdisVersion = 5;
  characteristics.MinorNdisVersion = 0;
  characteristics.HaltHandler = MiniportHalt;
  characteristics.InitializeHandler = MiniportInitialize;
  characteristics.QueryInformationHandler = MiniportQueryInformation;
  characteristics.ResetHandler = MiniportReset;
  characteristics.SetInformationHandler = MiniportSetInformation;
  characteristics.ReturnPacketHandler = MiniportReturnPacket;
  characteristics.SendPacketsHandler = MiniportSendPackets;

  NdisZeroMemory(ControlDeviceTable, sizeof(ControlDeviceTable));
  InitializeListHead(&AdapterList);
  KeInitializeMutex(&AdapterListMutex, 0);

  const NDIS_STATUS status =
      NdisMRegisterMiniport(WrapperHandle, &characteristics, sizeof(characteristics));
  if (status != NDIS_STATUS_SUCCESS) {
    // Unload is not called after a failed DriverEntry, so the wrapper is released here.
    NdisTerminateWrapper(WrapperHandle, nullptr);
    WrapperHandle = nullptr;
    return status;
  }

  KeInitializeSpinLock(&ControlDeviceLock);
  NdisMRegisterUnloadHandler(WrapperHandle, MiniportUnload);
  return NDIS_STATUS_SUCCESS;
}

VOID MiniportUnload(PDRIVER_OBJECT /*DriverObject*/) {}

VOID MiniportShutdown(PVOID /*ShutdownContext*/) {}
