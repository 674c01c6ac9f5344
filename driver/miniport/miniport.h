// The driver's entry and the adapter lifecycle handlers it registers with
// NDIS as a version 5.0 deserialised miniport.
#pragma once

#include "platform/ndis/installation_defaults.h"
#include "platform/ndis/ndis.h"

// The driver's service name, under which it is loaded.
constexpr char DRIVER_SERVICE_NAME[] = "KD5510";

// What the adapter's installation writes into a new adapter's registry key.
kd5510::ndis::InstallationDefaults DriverInstallationDefaults();

NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);

NDIS_STATUS MiniportInitialize(PNDIS_STATUS OpenErrorStatus, PUINT SelectedMediumIndex,
                               PNDIS_MEDIUM MediumArray, UINT MediumArraySize,
                               NDIS_HANDLE MiniportAdapterHandle,
                               NDIS_HANDLE WrapperConfigurationContext);
VOID MiniportHalt(NDIS_HANDLE MiniportAdapterContext);
NDIS_STATUS MiniportReset(PBOOLEAN AddressingReset, NDIS_HANDLE MiniportAdapterContext);

// Neither touches the chip nor anything else.
VOID MiniportShutdown(PVOID ShutdownContext);
VOID MiniportUnload(PDRIVER_OBJECT DriverObject);
