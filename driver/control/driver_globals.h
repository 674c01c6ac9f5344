// The driver's global data, one set for every adapter: the NDIS wrapper
// handle, the control device table with its lock, and the list of the
// driver's adapters. DriverEntry sets them up before it registers the
// miniport, so no handler can see them unset.
#pragma once

#include "common/device_names.h"
#include "driver/control/adapter_context.h"
#include "platform/ndis/ndis_types.h"

constexpr ULONG CONTROL_DEVICE_SLOTS = kd5510::CONTROL_DEVICE_SLOT_COUNT;

// One control device. A slot is free while RegistrationHandle is null;
// reservation puts a non-null marker there before the device exists.
struct CONTROL_DEVICE_SLOT {
  NDIS_HANDLE RegistrationHandle;
  PDEVICE_OBJECT DeviceObject;
  PADAPTER_CONTEXT Adapter;  // recorded once registration has succeeded
};

// From NdisInitializeWrapper; control devices are registered with it.
extern NDIS_HANDLE WrapperHandle;

extern CONTROL_DEVICE_SLOT ControlDeviceTable[CONTROL_DEVICE_SLOTS];
// Guards reservation in ControlDeviceTable (a spin lock: DISPATCH_LEVEL).
extern KSPIN_LOCK ControlDeviceLock;

// Every adapter between MiniportInitialize and its free, linked through
// ADAPTER_CONTEXT::AdapterListLink, guarded by AdapterListMutex (passive
// level). Address generation looks here for the addresses in use.
extern LIST_ENTRY AdapterList;
extern KMUTEX AdapterListMutex;

// Empties the control device table and the adapter list and initialises
// their locks. WrapperHandle is not touched: NdisInitializeWrapper sets it.
VOID InitializeDriverGlobals();
