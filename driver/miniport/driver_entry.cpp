/*
 * Registers the driver with NDIS as a version 5.0 miniport: it obtains a wrapper handle, readies
 * the driver globals, fills in a table of handlers and hands that table over. From then on NDIS
 * drives the adapters through those handlers, starting each one with MiniportInitialize. A step
 * that fails is logged and ends the load with a failure status.
 */
#include "driver/control/driver_globals.h"
#include "driver/datapath/datapath_entry_points.h"
#include "driver/miniport/miniport.h"
#include "driver/miniport/step_failure_log.h"

NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath) {
  NdisInitializeWrapper(&WrapperHandle, DriverObject, RegistryPath, nullptr);
  // NdisInitializeWrapper returns no status, so a null handle is the only sign that it failed.
  if (WrapperHandle == nullptr) {
    LogStepFailure("DriverEntry", "NdisInitializeWrapper", STATUS_UNSUCCESSFUL);
    return STATUS_UNSUCCESSFUL;
  }

  // Once the miniport is registered, Initialize may run at any time and
  // uses every global: all of them are ready before.
  InitializeDriverGlobals();

  NDIS_MINIPORT_CHARACTERISTICS characteristics;
  // Handlers not assigned below stay null, which tells NDIS that the miniport does not supply
  // them.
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

  const NDIS_STATUS status =
      NdisMRegisterMiniport(WrapperHandle, &characteristics, sizeof(characteristics));
  if (status != NDIS_STATUS_SUCCESS) {
    LogStepFailure("DriverEntry", "NdisMRegisterMiniport", status);
    // Once the wrapper exists, a failing DriverEntry has to release it before returning.
    NdisTerminateWrapper(WrapperHandle, nullptr);
    WrapperHandle = nullptr;
    return status;
  }

  NdisMRegisterUnloadHandler(WrapperHandle, MiniportUnload);
  return NDIS_STATUS_SUCCESS;
}

VOID MiniportUnload(PDRIVER_OBJECT /*DriverObject*/) {}

VOID MiniportShutdown(PVOID /*ShutdownContext*/) {}
