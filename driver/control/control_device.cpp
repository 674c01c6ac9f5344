// The adapters' control devices: the 16-slot table, registration and
// removal, and the handlers that turn each control request into one chip
// access.
#include "driver/control/control_device.h"

#include <cstdio>

#include "common/byte_order.h"
#include "common/control_codes.h"
#include "common/device_names.h"
#include "common/request_mapping.h"
#include "driver/control/adapter_state.h"
#include "driver/control/driver_globals.h"
#include "driver/control/usb_transfer.h"
#include "platform/ndis/device_registration.h"
#include "platform/ndis/ndis.h"

using kd5510::ControlRequestPlan;
using kd5510::DataPlace;
using kd5510::RequestAction;

namespace {

// What a slot's registration handle holds while the slot is reserved: from
// the reservation until NdisMRegisterDevice has answered, and while its
// device is being deregistered.
UCHAR SlotReservedMarker;
NDIS_HANDLE const SLOT_RESERVED = &SlotReservedMarker;

// "\DosDevices\KDUSBNET0F" and its terminator fit with room to spare.
constexpr ULONG SLOT_NAME_CHARS = 40;

struct SLOT_NAME {
  WCHAR Buffer[SLOT_NAME_CHARS];
  NDIS_STRING String;
};

// Formats one of the slot's names (the formats are narrow texts) as the
// wide counted string NDIS takes.
VOID FormatSlotName(const char* Format, ULONG Slot, SLOT_NAME* Name) {
  char narrow[SLOT_NAME_CHARS];
  const int length = std::snprintf(narrow, sizeof(narrow), Format, Slot);
  ULONG i = 0;
  for (; length > 0 && i < static_cast<ULONG>(length) && i + 1 < SLOT_NAME_CHARS; ++i) {
    Name->Buffer[i] = static_cast<WCHAR>(narrow[i]);
  }
  Name->Buffer[i] = 0;
  NdisInitUnicodeString(&Name->String, Name->Buffer);
}

NTSTATUS ControlCreateClose(PDEVICE_OBJECT /*DeviceObject*/, PIRP Irp) {
  Irp->IoStatus.Status = STATUS_SUCCESS;
  Irp->IoStatus.Information = 0;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  return STATUS_SUCCESS;
}

// The adapter whose control device DeviceObject is, with one count taken
// on it; null when no slot holds that device (its adapter has halted, or
// its registration has not finished). Finding and counting happen under
// the lock, so Halt, which empties the slot under the same lock before it
// waits for the count, cannot free the adapter in between.
PADAPTER_CONTEXT ReferenceAdapterOfDevice(PDEVICE_OBJECT DeviceObject) {
  PADAPTER_CONTEXT adapter = nullptr;
  KIRQL irql;
  KeAcquireSpinLock(&ControlDeviceLock, &irql);
  for (ULONG slot = 0; slot < CONTROL_DEVICE_SLOTS; ++slot) {
    CONTROL_DEVICE_SLOT& entry = ControlDeviceTable[slot];
    if (entry.DeviceObject == DeviceObject && entry.Adapter != nullptr) {
      adapter = entry.Adapter;
      ReferenceAdapter(adapter);
      break;
    }
  }
  KeReleaseSpinLock(&ControlDeviceLock, irql);
  return adapter;
}

// A vendor transfer of the plan. Four-byte reads and writes go through a
// local cell; the memory requests use the system buffer in place.
NTSTATUS RunVendorTransfer(PADAPTER_CONTEXT Adapter, const ControlRequestPlan& Plan,
                           ULONG IoControlCode, PUCHAR SystemBuffer, PIRP Irp) {
  UCHAR cell[kd5510::REGISTER_VALUE_SIZE] = {};
  PVOID data = nullptr;
  switch (Plan.data) {
    case DataPlace::LocalCell:
      if (Plan.direction == TransferDirection::Out) kd5510::StoreLe32(cell, Plan.value);
      data = cell;
      break;
    case DataPlace::SystemBuffer:
      data = SystemBuffer;
      break;
    case DataPlace::SystemBufferAtData:
      data = SystemBuffer + kd5510::MEMORY_DATA_OFFSET;
      break;
    case DataPlace::None:
      break;
  }

  if (IoControlCode == kd5510::IOCTL_WRITE_MEMORY) {
    DbgPrint("addr:%x, length:%x\r\n", Plan.memoryOffset, Plan.memoryLength);
  }
  const NTSTATUS status = VendorTransfer(Adapter, &Plan.setup, data, Plan.direction);
  if (!NT_SUCCESS(status)) return status;

  if (Plan.data == DataPlace::LocalCell && Plan.direction == TransferDirection::In) {
    RtlCopyMemory(SystemBuffer, cell, sizeof(cell));
  }
  Irp->IoStatus.Information = Plan.bytesReturned;
  return status;
}

// Carries out one request on a running adapter. The mapping has checked
// every length against the request's layout, so nothing below reads or
// writes outside the system buffer.
NTSTATUS CarryOutRequest(PADAPTER_CONTEXT Adapter, PIRP Irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
  PUCHAR buffer = static_cast<PUCHAR>(Irp->AssociatedIrp.SystemBuffer);
  const ControlRequestPlan plan =
      kd5510::MapControlRequest(code, buffer, stack->Parameters.DeviceIoControl.InputBufferLength,
                                stack->Parameters.DeviceIoControl.OutputBufferLength);

  switch (plan.action) {
    case RequestAction::None:
    case RequestAction::Refused:
      return plan.status;
    case RequestAction::ReadRegister32: {
      ULONG value = 0;
      const NTSTATUS status = ReadRegister32(Adapter, plan.registerNumber, &value);
      if (!NT_SUCCESS(status)) return status;
      kd5510::StoreLe32(buffer, value);
      Irp->IoStatus.Information = plan.bytesReturned;
      return status;
    }
    case RequestAction::WriteRegister32:
      return WriteRegister32(Adapter, plan.registerNumber, plan.value);
    case RequestAction::VendorTransfer:
      return RunVendorTransfer(Adapter, plan, code, buffer, Irp);
  }
  return STATUS_INVALID_DEVICE_REQUEST;
}

NTSTATUS ControlDeviceControl(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  Irp->IoStatus.Information = 0;
  NTSTATUS status = STATUS_INVALID_DEVICE_REQUEST;

  PADAPTER_CONTEXT adapter = ReferenceAdapterOfDevice(DeviceObject);
  if (adapter != nullptr) {
    if (!AdapterFlagSet(adapter, ADAPTER_FLAG_RESET_IN_PROGRESS | ADAPTER_FLAG_HALT_IN_PROGRESS)) {
      status = CarryOutRequest(adapter, Irp);
    }
    DereferenceAdapter(adapter);
  }

  Irp->IoStatus.Status = status;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  return status;
}

}  // namespace

NDIS_STATUS RegisterControlDevice(PADAPTER_CONTEXT Adapter) {
  ULONG slot = CONTROL_DEVICE_SLOTS;
  KIRQL irql;
  KeAcquireSpinLock(&ControlDeviceLock, &irql);
  for (ULONG i = 0; i < CONTROL_DEVICE_SLOTS; ++i) {
    if (ControlDeviceTable[i].RegistrationHandle == nullptr) {
      slot = i;
      Adapter->SlotIndex = i;
      ControlDeviceTable[i].RegistrationHandle = SLOT_RESERVED;
      break;
    }
  }
  KeReleaseSpinLock(&ControlDeviceLock, irql);
  // A full table: the adapter runs without a control device.
  if (slot == CONTROL_DEVICE_SLOTS) return NDIS_STATUS_SUCCESS;

  PDRIVER_DISPATCH dispatch[IRP_MJ_MAXIMUM_FUNCTION + 1];
  NdisZeroMemory(dispatch, sizeof(dispatch));
  dispatch[IRP_MJ_CREATE] = ControlCreateClose;
  dispatch[IRP_MJ_CLOSE] = ControlCreateClose;
  dispatch[IRP_MJ_DEVICE_CONTROL] = ControlDeviceControl;

  SLOT_NAME deviceName;
  SLOT_NAME symbolicLink;
  FormatSlotName(kd5510::KERNEL_DEVICE_NAME_FORMAT, slot, &deviceName);
  FormatSlotName(kd5510::SYMBOLIC_LINK_NAME_FORMAT, slot, &symbolicLink);

  // Filled outside the lock, recorded under it: the device-control handler
  // reads the slot under the lock only.
  PDEVICE_OBJECT deviceObject = nullptr;
  NDIS_HANDLE registration = nullptr;
  const NDIS_STATUS status =
      NdisMRegisterDevice(WrapperHandle, &deviceName.String, &symbolicLink.String, dispatch,
                          &deviceObject, &registration);

  KeAcquireSpinLock(&ControlDeviceLock, &irql);
  CONTROL_DEVICE_SLOT& entry = ControlDeviceTable[slot];
  if (status == NDIS_STATUS_SUCCESS) {
    entry.RegistrationHandle = registration;
    entry.DeviceObject = deviceObject;
    entry.Adapter = Adapter;
  } else {
    entry.RegistrationHandle = nullptr;
    entry.DeviceObject = nullptr;
    entry.Adapter = nullptr;
  }
  KeReleaseSpinLock(&ControlDeviceLock, irql);
  return status;
}

VOID DeregisterControlDevice(PADAPTER_CONTEXT Adapter) {
  const ULONG slot = Adapter->SlotIndex;
  if (slot >= CONTROL_DEVICE_SLOTS) return;

  // Only the adapter's own registration: an adapter that got no slot, or
  // whose registration failed, must not touch the slot another adapter
  // holds now. The device leaves the table at once, so no request finds
  // the adapter any more; the slot stays reserved until the device has
  // gone, so its names are free when the next adapter takes it.
  NDIS_HANDLE registration = nullptr;
  KIRQL irql;
  KeAcquireSpinLock(&ControlDeviceLock, &irql);
  CONTROL_DEVICE_SLOT& entry = ControlDeviceTable[slot];
  if (entry.Adapter == Adapter) {
    registration = entry.RegistrationHandle;
    entry.RegistrationHandle = SLOT_RESERVED;
    entry.DeviceObject = nullptr;
    entry.Adapter = nullptr;
  }
  KeReleaseSpinLock(&ControlDeviceLock, irql);
  if (registration == nullptr) return;

  NdisMDeregisterDevice(registration);

  KeAcquireSpinLock(&ControlDeviceLock, &irql);
  entry.RegistrationHandle = nullptr;
  KeReleaseSpinLock(&ControlDeviceLock, irql);
}
