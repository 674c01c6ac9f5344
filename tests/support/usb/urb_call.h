// Sends one URB to a device object the way a client driver does: an IRP it
// allocated, a completion routine for every outcome that keeps the IRP, and
// a wait for that routine. Records where and how the completion ran.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/kernel/kernel.h"
#include "platform/usb/urb.h"

namespace usb_test {

class UrbCall {
 public:
  explicit UrbCall(PDEVICE_OBJECT device) : device_(device) {
    KeInitializeEvent(&done_, NotificationEvent, FALSE);
    irp_ = IoAllocateIrp(device->StackSize, FALSE);
  }
  ~UrbCall() {
    if (irp_ != nullptr) IoFreeIrp(irp_);
  }
  UrbCall(const UrbCall&) = delete;
  UrbCall& operator=(const UrbCall&) = delete;

  PIRP Irp() const { return irp_; }

  // Fills the IRP for `urb`; Call sends it. Between the two the IRP can be
  // cancelled already.
  void Prepare(PVOID urb, ULONG controlCode = IOCTL_INTERNAL_USB_SUBMIT_URB) {
    IoReuseIrp(irp_, STATUS_SUCCESS);
    KeClearEvent(&done_);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp_);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = controlCode;
    next->Parameters.Others.Argument1 = urb;
    IoSetCompletionRoutine(irp_, OnComplete, this, TRUE, TRUE, TRUE);
  }
  // Returns what the lower driver's dispatch routine returned.
  NTSTATUS Call() { return IoCallDriver(device_, irp_); }
  NTSTATUS Send(PVOID urb, ULONG controlCode = IOCTL_INTERNAL_USB_SUBMIT_URB) {
    Prepare(urb, controlCode);
    return Call();
  }

  NTSTATUS Wait() {
    KeWaitForSingleObject(&done_, Executive, KernelMode, FALSE, nullptr);
    return status_;
  }
  bool Done() { return KeReadStateEvent(&done_) != 0; }

  NTSTATUS SendAndWait(PVOID urb) {
    Send(urb);
    return Wait();
  }

  int Completions() const { return completions_.load(); }
  KIRQL CompletionIrql() const { return irql_; }
  std::thread::id CompletionThread() const { return thread_; }

 private:
  static NTSTATUS OnComplete(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto* self = static_cast<UrbCall*>(context);
    self->irql_ = KeGetCurrentIrql();
    self->thread_ = std::this_thread::get_id();
    self->status_ = irp->IoStatus.Status;
    self->completions_.fetch_add(1);
    KeSetEvent(&self->done_, IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
  }

  PDEVICE_OBJECT device_;
  PIRP irp_ = nullptr;
  KEVENT done_;
  NTSTATUS status_ = STATUS_PENDING;
  KIRQL irql_ = PASSIVE_LEVEL;
  std::thread::id thread_;
  std::atomic<int> completions_{0};
};

// URB builders, filled as a client driver fills them.
inline _URB_CONTROL_VENDOR_OR_CLASS_REQUEST VendorUrb(UCHAR requestType, UCHAR request,
                                                      USHORT value, USHORT index, PVOID buffer,
                                                      ULONG length) {
  _URB_CONTROL_VENDOR_OR_CLASS_REQUEST urb{};
  urb.Hdr.Length = sizeof urb;
  urb.Hdr.Function = URB_FUNCTION_VENDOR_DEVICE;
  urb.TransferFlags = (requestType & 0x80) ? USBD_TRANSFER_DIRECTION_IN : 0;
  urb.TransferBufferLength = length;
  urb.TransferBuffer = buffer;
  urb.RequestTypeReservedBits = requestType;
  urb.Request = request;
  urb.Value = value;
  urb.Index = index;
  return urb;
}

inline _URB_BULK_OR_INTERRUPT_TRANSFER BulkUrb(USBD_PIPE_HANDLE pipe, ULONG flags, PVOID buffer,
                                               ULONG length) {
  _URB_BULK_OR_INTERRUPT_TRANSFER urb{};
  urb.Hdr.Length = sizeof urb;
  urb.Hdr.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
  urb.PipeHandle = pipe;
  urb.TransferFlags = flags;
  urb.TransferBufferLength = length;
  urb.TransferBuffer = buffer;
  return urb;
}

}  // namespace usb_test
