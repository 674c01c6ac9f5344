// Driver registration and adapter attributes: what DriverEntry and the
// Initialize and Halt handlers call. All of it runs at PASSIVE_LEVEL.
#pragma once

#include "platform/kernel/device_object.h"
#include "platform/ndis/characteristics.h"
#include "platform/ndis/ndis_types.h"

typedef VOID (*ADAPTER_SHUTDOWN_HANDLER)(PVOID ShutdownContext);

// SystemSpecific1 is the driver object, SystemSpecific2 the registry path,
// SystemSpecific3 is unused. *NdisWrapperHandle is null when no wrapper
// could be made (out of memory, or a second wrapper for the same driver).
VOID NdisInitializeWrapper(PNDIS_HANDLE NdisWrapperHandle, PVOID SystemSpecific1,
                           PVOID SystemSpecific2, PVOID SystemSpecific3);
// Releases the wrapper. A driver calls it only when its entry fails after
// NdisInitializeWrapper; at unload the miniport host does it.
VOID NdisTerminateWrapper(NDIS_HANDLE NdisWrapperHandle, PVOID SystemSpecific);

// Accepts version 5.0 characteristics of exactly sizeof(NDIS50_...) bytes
// with the handlers every connectionless miniport needs: Initialize, Halt,
// QueryInformation, SetInformation, Reset, and Send or SendPackets.
// NDIS_STATUS_BAD_VERSION for another version, NDIS_STATUS_BAD_CHARACTERISTICS
// for another length or a missing handler, NDIS_STATUS_FAILURE for a wrapper
// that already has a miniport. The record is copied.
NDIS_STATUS NdisMRegisterMiniport(NDIS_HANDLE NdisWrapperHandle,
                                  PNDIS_MINIPORT_CHARACTERISTICS MiniportCharacteristics,
                                  UINT CharacteristicsLength);
VOID NdisMRegisterUnloadHandler(NDIS_HANDLE NdisWrapperHandle, PDRIVER_UNLOAD UnloadHandler);

// Inside Initialize only: records the context that every later handler call
// receives, and the adapter's attributes.
VOID NdisMSetAttributesEx(NDIS_HANDLE MiniportAdapterHandle, NDIS_HANDLE MiniportAdapterContext,
                          UINT CheckForHangTimeInSeconds, ULONG AttributeFlags,
                          NDIS_INTERFACE_TYPE AdapterType);
// The adapter's device stack: the physical device object, the functional
// device object NDIS made for the miniport, and the device that functional
// object is attached to, where the miniport sends its requests. Any out
// pointer may be null; resource lists are always null (a USB adapter has
// no hardware resources).
VOID NdisMGetDeviceProperty(NDIS_HANDLE MiniportAdapterHandle, PDEVICE_OBJECT* PhysicalDeviceObject,
                            PDEVICE_OBJECT* FunctionalDeviceObject,
                            PDEVICE_OBJECT* NextDeviceObject,
                            PCM_RESOURCE_LIST* AllocatedResources,
                            PCM_RESOURCE_LIST* AllocatedResourcesTranslated);

// One shutdown handler per adapter; the host calls it at system shutdown.
// It must be deregistered by the time Halt returns.
VOID NdisMRegisterAdapterShutdownHandler(NDIS_HANDLE MiniportHandle, PVOID ShutdownContext,
                                         ADAPTER_SHUTDOWN_HANDLER ShutdownHandler);
VOID NdisMDeregisterAdapterShutdownHandler(NDIS_HANDLE MiniportHandle);

// Receive indication, send completion and status indications: indications.h.
