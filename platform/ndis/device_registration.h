// Stand-alone devices a miniport registers beside its adapters (a control
// device per adapter, for instance), and how the host serves them.
#pragma once

#include <string>

#include "platform/kernel/device_object.h"
#include "platform/ndis/ndis_types.h"

// Creates a named device object of the wrapper's driver whose requests go
// to MajorFunctions (IRP_MJ_MAXIMUM_FUNCTION + 1 entries, copied; a null
// entry completes its requests with STATUS_INVALID_DEVICE_REQUEST), and
// publishes it under SymbolicName. When the host serves control devices
// (see ServedControlDevices), that is the control endpoint
// <device dir>/<last part of SymbolicName>, e.g. \DosDevices\KDUSBNET05 at
// <device dir>/KDUSBNET05. PASSIVE_LEVEL.
//
// NDIS_STATUS_SUCCESS with *pDeviceObject and *NdisDeviceHandle set;
// otherwise both are null and nothing is left behind:
// NDIS_STATUS_FAILURE for a bad handle or name, a name already registered,
// or an endpoint that cannot be made; NDIS_STATUS_RESOURCES when no device
// object can be had.
NDIS_STATUS NdisMRegisterDevice(NDIS_HANDLE NdisWrapperHandle, PNDIS_STRING DeviceName,
                                PNDIS_STRING SymbolicName, PDRIVER_DISPATCH MajorFunctions[],
                                PDEVICE_OBJECT* pDeviceObject, NDIS_HANDLE* NdisDeviceHandle);

// Withdraws the device: its name and endpoint disappear, idle connections
// are closed (their close request reaches the device), and a request the
// device is serving finishes, is answered, and then its connection closes.
// Returns without waiting for such a request, which may be waiting on work
// only the caller's next steps end (a halt cancels the adapter's
// transfers); the device object goes when its last connection has ended.
// PASSIVE_LEVEL.
NDIS_STATUS NdisMDeregisterDevice(NDIS_HANDLE NdisDeviceHandle);

namespace kd5510::ndis {

// Host side. While one lives, devices registered are served as control
// endpoints in `deviceDir`, which must have passed PrepareEndpointDirectory;
// without one they stay in-process, reachable by their device objects only.
// One at a time.
class ServedControlDevices {
 public:
  explicit ServedControlDevices(const std::string& deviceDir);
  ~ServedControlDevices();
  ServedControlDevices(const ServedControlDevices&) = delete;
  ServedControlDevices& operator=(const ServedControlDevices&) = delete;
};

// The link name (last part, e.g. KDUSBNET05) of the live device that the
// adapter's Initialize registered; empty when there is none.
std::string RegisteredDeviceOf(NDIS_HANDLE miniportAdapterHandle);

// Waits until every withdrawn device's last connection has ended and its
// device object is deleted. Call it after the adapters have halted and
// before the driver unloads.
void WaitForWithdrawnDevices();

}  // namespace kd5510::ndis
