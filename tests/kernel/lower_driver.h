// Small drivers for the IRP tests: a lower device that completes at once or
// queues its IRPs cancellably, the way a host controller does.
#pragma once

#include "platform/kernel/kernel.h"

namespace kernel_test {

// A driver object with one device whose MajorFunction table the test fills.
struct TestDevice {
  DRIVER_OBJECT Driver{};
  DEVICE_OBJECT Device{};

  explicit TestDevice(const char* name, CCHAR stackSize = 1) {
    Driver.DriverName = name;
    Device.DriverObject = &Driver;
    Device.StackSize = stackSize;
  }
  TestDevice(const TestDevice&) = delete;
  TestDevice& operator=(const TestDevice&) = delete;
};

// Pending IRPs, cancellable, guarded by a spin lock; as in a host controller.
struct PendingQueue {
  KSPIN_LOCK Lock = 0;
  LIST_ENTRY Head{};

  PendingQueue() {
    KeInitializeSpinLock(&Lock);
    InitializeListHead(&Head);
  }
};

// The queue of the device an IRP was sent to; the test stores it in the
// device extension.
inline PendingQueue* QueueOf(PDEVICE_OBJECT device) {
  return static_cast<PendingQueue*>(device->DeviceExtension);
}

inline VOID CancelQueued(PDEVICE_OBJECT device, PIRP irp) {
  IoReleaseCancelSpinLock(irp->CancelIrql);
  PendingQueue* queue = QueueOf(device);
  KIRQL old;
  KeAcquireSpinLock(&queue->Lock, &old);
  // Self-linked when the completer took it off the queue first.
  RemoveEntryList(&irp->Tail.Overlay.ListEntry);
  KeReleaseSpinLock(&queue->Lock, old);
  irp->IoStatus.Status = STATUS_CANCELLED;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
}

// Dispatch routine: pends the IRP, or completes it cancelled when a cancel
// came first.
inline NTSTATUS QueueIrp(PDEVICE_OBJECT device, PIRP irp) {
  PendingQueue* queue = QueueOf(device);
  IoMarkIrpPending(irp);
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  if (irp->Cancel) {
    IoReleaseCancelSpinLock(irql);
    irp->IoStatus.Status = STATUS_CANCELLED;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_PENDING;
  }
  IoSetCancelRoutine(irp, CancelQueued);
  KeAcquireSpinLockAtDpcLevel(&queue->Lock);
  InsertTailList(&queue->Head, &irp->Tail.Overlay.ListEntry);
  KeReleaseSpinLockFromDpcLevel(&queue->Lock);
  IoReleaseCancelSpinLock(irql);
  return STATUS_PENDING;
}

// Completes the oldest queued IRP with `status`, unless a cancel owns it.
// Returns false when the queue was empty. Call at DISPATCH_LEVEL.
inline bool CompleteOldest(PendingQueue* queue, NTSTATUS status, ULONG_PTR information = 0) {
  KeAcquireSpinLockAtDpcLevel(&queue->Lock);
  if (IsListEmpty(&queue->Head)) {
    KeReleaseSpinLockFromDpcLevel(&queue->Lock);
    return false;
  }
  PLIST_ENTRY entry = RemoveHeadList(&queue->Head);
  InitializeListHead(entry);
  PIRP irp = CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry);
  bool cancelling = IoSetCancelRoutine(irp, nullptr) == nullptr;
  KeReleaseSpinLockFromDpcLevel(&queue->Lock);
  if (cancelling) return true;  // the cancel routine completes it
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return true;
}

}  // namespace kernel_test
