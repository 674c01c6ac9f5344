#include "driver/control/usb_transfer.h"

#include "common/byte_order.h"
#include "common/chip_access.h"

using namespace kd5510;

namespace {

// Hands the IRP back to the waiting thread instead of letting it complete
// further: the thread reads its status and frees it.
NTSTATUS SignalWaiter(PDEVICE_OBJECT /*DeviceObject*/, PIRP /*Irp*/, PVOID Context) {
  KeSetEvent(static_cast<PKEVENT>(Context), IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

VOID AcquireControlMutex(PADAPTER_CONTEXT Adapter) {
  KeWaitForSingleObject(&Adapter->ControlMutex, Executive, KernelMode, FALSE, nullptr);
}

VOID ReleaseControlMutex(PADAPTER_CONTEXT Adapter) {
  KeReleaseMutex(&Adapter->ControlMutex, FALSE);
}

}  // namespace

NTSTATUS SubmitUrbSync(PADAPTER_CONTEXT Adapter, PURB Urb) {
  KEVENT event;
  IO_STATUS_BLOCK ioStatus{};
  KeInitializeEvent(&event, NotificationEvent, FALSE);

  PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_INTERNAL_USB_SUBMIT_URB,
                                           Adapter->NextDeviceObject, nullptr, 0, nullptr, 0,
                                           TRUE, &event, &ioStatus);
  if (irp == nullptr) return STATUS_INSUFFICIENT_RESOURCES;

  IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = Urb;

  NTSTATUS status = IoCallDriver(Adapter->NextDeviceObject, irp);
  if (status == STATUS_PENDING) {
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    status = ioStatus.Status;
  }
  return status;
}

NTSTATUS SubmitUrbAndWait(PADAPTER_CONTEXT Adapter, PURB Urb, PIRP Irp) {
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(Irp);
  next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
  next->Parameters.Others.Argument1 = Urb;

  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IoSetCompletionRoutine(Irp, SignalWaiter, &event, TRUE, TRUE, TRUE);

  // The completion routine keeps the IRP, so the result comes from the IRP
  // itself; what the call returns tells nothing more.
  IoCallDriver(Adapter->NextDeviceObject, Irp);

  // Recorded only after the send: a Halt walking the list in between misses
  // this transfer, and its wait for RefCount covers it instead (every caller
  // holds a count or runs inside Initialize or Halt).
  CONTROL_IRP_ENTRY entry;
  entry.Irp = Irp;
  AcquireControlMutex(Adapter);
  InsertTailList(&Adapter->ControlIrpList, &entry.ListEntry);
  ReleaseControlMutex(Adapter);

  KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);

  // Halt may be cancelling this IRP under the mutex: unlinking under it
  // means the IRP outlives every cancel that found it in the list.
  AcquireControlMutex(Adapter);
  RemoveEntryList(&entry.ListEntry);
  ReleaseControlMutex(Adapter);

  const NTSTATUS status = Irp->IoStatus.Status;
  IoFreeIrp(Irp);
  return status;
}

NTSTATUS VendorTransfer(PADAPTER_CONTEXT Adapter, PCVENDOR_SETUP Setup, PVOID Data,
                        TransferDirection Direction) {
  URB urb;
  RtlZeroMemory(&urb, sizeof(urb));
  _URB_CONTROL_VENDOR_OR_CLASS_REQUEST& request = urb.UrbControlVendorClassRequest;
  request.Hdr.Length = static_cast<USHORT>(sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST));
  request.Hdr.Function = URB_FUNCTION_VENDOR_DEVICE;
  request.TransferFlags =
      Direction == TransferDirection::In ? USBD_TRANSFER_DIRECTION_IN : USBD_TRANSFER_DIRECTION_OUT;
  request.TransferBufferLength = Setup->wLength;
  request.TransferBuffer = Data;
  request.TransferBufferMDL = nullptr;
  request.UrbLink = nullptr;
  request.RequestTypeReservedBits = Setup->bmRequestType;
  request.Request = Setup->bRequest;
  request.Value = Setup->wValue;
  request.Index = Setup->wIndex;

  PIRP irp = IoAllocateIrp(Adapter->NextDeviceObject->StackSize, FALSE);
  if (irp == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  return SubmitUrbAndWait(Adapter, &urb, irp);
}

NTSTATUS ReadRegister32(PADAPTER_CONTEXT Adapter, USHORT Register, PULONG Value) {
  const VENDOR_SETUP setup{VENDOR_REQUEST_IN, REQ_REGISTER, Register, REGISTER_INDEX_READ,
                           sizeof(ULONG)};
  return VendorTransfer(Adapter, &setup, Value, TransferDirection::In);
}

NTSTATUS WriteRegister32(PADAPTER_CONTEXT Adapter, USHORT Register, ULONG Value) {
  UCHAR bytes[sizeof(ULONG)];
  kd5510::StoreLe32(bytes, Value);
  const VENDOR_SETUP setup{VENDOR_REQUEST_OUT, REQ_REGISTER, Register, REGISTER_INDEX_WRITE,
                           sizeof(bytes)};
  return VendorTransfer(Adapter, &setup, bytes, TransferDirection::Out);
}

NTSTATUS ReadPhyRegister(PADAPTER_CONTEXT Adapter, USHORT PhyRegister, PUCHAR Value) {
  NTSTATUS status =
      WriteRegister32(Adapter, REG_PHY_ACCESS, static_cast<ULONG>(PhyRegister) * PHY_REGISTER_SHIFT);
  if (!NT_SUCCESS(status)) return status;

  ULONG word = 0;
  status = ReadRegister32(Adapter, REG_PHY_ACCESS, &word);
  if (NT_SUCCESS(status)) {
    kd5510::StoreLe16(Value, static_cast<USHORT>(word));
  }
  return status;
}

VOID CancelControlTransfers(PADAPTER_CONTEXT Adapter) {
  AcquireControlMutex(Adapter);
  for (PLIST_ENTRY link = Adapter->ControlIrpList.Flink; link != &Adapter->ControlIrpList;
       link = link->Flink) {
    IoCancelIrp(CONTAINING_RECORD(link, CONTROL_IRP_ENTRY, ListEntry)->Irp);
  }
  ReleaseControlMutex(Adapter);
}
