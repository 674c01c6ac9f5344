/*
 * Defines the driver-wide state and resets it: zeroed slots count as free.
 */
#include "driver/control/driver_globals.h"

#include "platform/ndis/ndis.h"

NDIS_HANDLE WrapperHandle = nullptr;
CONTROL_DEVICE_SLOT ControlDeviceTable[CONTROL_DEVICE_SLOTS];
KSPIN_LOCK ControlDeviceLock;
LIST_ENTRY AdapterList;
KMUTEX AdapterListMutex;

VOID InitializeDriverGlobals() {
  NdisZeroMemory(ControlDeviceTable, sizeof(ControlDeviceTable));
  KeInitializeSpinLock(&ControlDeviceLock);
  // Links the head to itself, which is where AddressInUse ends its walk.
  InitializeListHead(&AdapterList);
  KeInitializeMutex(&AdapterListMutex, 0);
}
