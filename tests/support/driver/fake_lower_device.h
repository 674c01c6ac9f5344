// A lower device object for the driver's tests, working at the layer of
// IRPs and URBs (below the driver, above any bus). It records every URB, can
// hold transfers (pending, cancellable) until the test releases them, and
// calls the test back from inside its dispatch routine. It either answers
// by itself, the way a host controller does (pending, completed on its own
// thread at DISPATCH_LEVEL) from a test's table, or sits as a filter on a
// real lower device and passes every transfer it does not hold down to it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/usb/urb.h"

namespace driver_test {

struct SeenTransfer {
  USHORT Function = 0;
  ULONG TransferFlags = 0;
  UCHAR bmRequestType = 0;
  UCHAR bRequest = 0;
  USHORT wValue = 0;
  USHORT wIndex = 0;
  ULONG Length = 0;
  std::vector<uint8_t> OutData;
};

struct Answer {
  NTSTATUS Status = STATUS_SUCCESS;
  std::vector<uint8_t> InData;
};

class FakeLowerDevice {
 public:
  using Answerer = std::function<Answer(const SeenTransfer&)>;

  // With `forwardTo`, a filter on that device; else it answers by itself.
  explicit FakeLowerDevice(PDEVICE_OBJECT forwardTo = nullptr) : forward_(forwardTo) {
    driver_.DriverName = "fake-usb";
    driver_.MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = &FakeLowerDevice::Dispatch;
    device_.DriverObject = &driver_;
    device_.StackSize = static_cast<CCHAR>(forwardTo != nullptr ? forwardTo->StackSize + 1 : 1);
    device_.DeviceExtension = this;
    KeInitializeSpinLock(&lock_);
    InitializeListHead(&queue_);
    InitializeListHead(&held_);
    completer_ = std::thread([this] { CompleterLoop(); });
  }
  ~FakeLowerDevice() {
    {
      std::lock_guard<std::mutex> guard(mu_);
      stopping_ = true;
    }
    wake_.notify_all();
    completer_.join();
  }
  FakeLowerDevice(const FakeLowerDevice&) = delete;
  FakeLowerDevice& operator=(const FakeLowerDevice&) = delete;

  PDEVICE_OBJECT Device() { return &device_; }

  void SetAnswerer(Answerer answerer) {
    std::lock_guard<std::mutex> guard(mu_);
    answerer_ = std::move(answerer);
  }
  // Called inside the dispatch routine, before the IRP is queued: the
  // sender's IoCallDriver has not returned yet.
  void SetOnDispatch(std::function<void()> hook) {
    std::lock_guard<std::mutex> guard(mu_);
    on_dispatch_ = std::move(hook);
  }
  // Transfers dispatched from now on that match `which` (every one when
  // it is empty) stay pending, cancellable, until Release.
  void Hold(std::function<bool(const SeenTransfer&)> which = {}) {
    std::lock_guard<std::mutex> guard(mu_);
    holding_ = true;
    hold_which_ = std::move(which);
  }
  // Stops holding and lets the held transfers complete.
  void Release() {
    {
      std::lock_guard<std::mutex> guard(mu_);
      holding_ = false;
      hold_which_ = {};
    }
    if (forward_ != nullptr) {
      while (PIRP irp = TakeHeld()) {
        {
          std::lock_guard<std::mutex> guard(mu_);
          --pending_;
        }
        IoSkipCurrentIrpStackLocation(irp);
        IoCallDriver(forward_, irp);
      }
      return;
    }
    KIRQL old;
    KeAcquireSpinLock(&lock_, &old);
    while (!IsListEmpty(&held_)) InsertTailList(&queue_, RemoveHeadList(&held_));
    KeReleaseSpinLock(&lock_, old);
    { std::lock_guard<std::mutex> guard(mu_); }
    wake_.notify_all();
  }
  // Transfers held now (dispatched, matching, not cancelled or released).
  size_t Held() {
    KIRQL old;
    KeAcquireSpinLock(&lock_, &old);
    size_t count = 0;
    for (PLIST_ENTRY e = held_.Flink; e != &held_; e = e->Flink) ++count;
    KeReleaseSpinLock(&lock_, old);
    return count;
  }

  std::vector<SeenTransfer> Seen() const {
    std::lock_guard<std::mutex> guard(mu_);
    return seen_;
  }
  // Transfers dispatched and not yet completed.
  size_t Pending() const {
    std::lock_guard<std::mutex> guard(mu_);
    return pending_;
  }
  // Waits until `count` transfers have been dispatched.
  void WaitForSeen(size_t count) {
    std::unique_lock<std::mutex> guard(mu_);
    wake_.wait(guard, [&] { return seen_.size() >= count; });
  }

 private:
  static SeenTransfer Describe(PURB urb) {
    SeenTransfer seen;
    seen.Function = urb->UrbHeader.Function;
    if (seen.Function == URB_FUNCTION_VENDOR_DEVICE) {
      const _URB_CONTROL_VENDOR_OR_CLASS_REQUEST& request = urb->UrbControlVendorClassRequest;
      seen.TransferFlags = request.TransferFlags;
      seen.bmRequestType = request.RequestTypeReservedBits;
      seen.bRequest = request.Request;
      seen.wValue = request.Value;
      seen.wIndex = request.Index;
      seen.Length = request.TransferBufferLength;
      if (!(request.TransferFlags & USBD_TRANSFER_DIRECTION_IN)) {
        const auto* bytes = static_cast<const uint8_t*>(request.TransferBuffer);
        seen.OutData.assign(bytes, bytes + request.TransferBufferLength);
      }
    }
    return seen;
  }

  static PURB UrbOf(PIRP irp) {
    return static_cast<PURB>(IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument1);
  }

  static VOID Cancel(PDEVICE_OBJECT device, PIRP irp) {
    IoReleaseCancelSpinLock(irp->CancelIrql);
    auto* self = static_cast<FakeLowerDevice*>(device->DeviceExtension);
    KIRQL old;
    KeAcquireSpinLock(&self->lock_, &old);
    RemoveEntryList(&irp->Tail.Overlay.ListEntry);  // self-linked if already taken
    InitializeListHead(&irp->Tail.Overlay.ListEntry);
    KeReleaseSpinLock(&self->lock_, old);
    self->Finish(irp, STATUS_CANCELLED, {});
  }

  static NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp) {
    auto* self = static_cast<FakeLowerDevice*>(device->DeviceExtension);
    std::function<void()> hook;
    bool hold = false;
    {
      std::lock_guard<std::mutex> guard(self->mu_);
      SeenTransfer seen = Describe(UrbOf(irp));
      hold = self->holding_ && (!self->hold_which_ || self->hold_which_(seen));
      self->seen_.push_back(std::move(seen));
      if (hold || self->forward_ == nullptr) ++self->pending_;
      hook = self->on_dispatch_;
    }
    self->wake_.notify_all();
    if (hook) hook();
    if (!hold && self->forward_ != nullptr) {
      IoSkipCurrentIrpStackLocation(irp);
      return IoCallDriver(self->forward_, irp);
    }

    IoMarkIrpPending(irp);
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    if (irp->Cancel) {
      IoReleaseCancelSpinLock(irql);
      self->Finish(irp, STATUS_CANCELLED, {});
      return STATUS_PENDING;
    }
    IoSetCancelRoutine(irp, &FakeLowerDevice::Cancel);
    KeAcquireSpinLockAtDpcLevel(&self->lock_);
    InsertTailList(hold ? &self->held_ : &self->queue_, &irp->Tail.Overlay.ListEntry);
    KeReleaseSpinLockFromDpcLevel(&self->lock_);
    IoReleaseCancelSpinLock(irql);
    // Taking the mutex orders the insert before the completer's next look.
    { std::lock_guard<std::mutex> guard(self->mu_); }
    self->wake_.notify_all();
    return STATUS_PENDING;
  }

  void Finish(PIRP irp, NTSTATUS status, const std::vector<uint8_t>& inData) {
    PURB urb = UrbOf(irp);
    if (urb->UrbHeader.Function == URB_FUNCTION_VENDOR_DEVICE) {
      _URB_CONTROL_VENDOR_OR_CLASS_REQUEST& request = urb->UrbControlVendorClassRequest;
      if (NT_SUCCESS(status) && (request.TransferFlags & USBD_TRANSFER_DIRECTION_IN)) {
        const ULONG n = std::min<ULONG>(request.TransferBufferLength,
                                        static_cast<ULONG>(inData.size()));
        if (n != 0) std::memcpy(request.TransferBuffer, inData.data(), n);
        request.TransferBufferLength = n;
      }
    }
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = 0;
    {
      std::lock_guard<std::mutex> guard(mu_);
      --pending_;
    }
    IoCompleteRequest(irp, IO_NO_INCREMENT);
  }

  void CompleterLoop() {
    kd5510::kernel::ScopedIrql dispatchLevel(DISPATCH_LEVEL);
    for (;;) {
      Answerer answerer;
      {
        std::unique_lock<std::mutex> guard(mu_);
        wake_.wait(guard, [&] { return stopping_ || !QueueEmptyAtDpc(); });
        if (stopping_) return;
        answerer = answerer_;
      }
      PIRP irp = TakeOldestAtDpc();
      if (irp == nullptr) continue;
      SeenTransfer seen = Describe(UrbOf(irp));
      Answer answer = answerer ? answerer(seen) : Answer{};
      Finish(irp, answer.Status, answer.InData);
    }
  }

  // Takes the oldest held IRP unless a cancel owns it; null when none.
  PIRP TakeHeld() {
    KIRQL old;
    KeAcquireSpinLock(&lock_, &old);
    PIRP taken = nullptr;
    while (taken == nullptr && !IsListEmpty(&held_)) {
      PLIST_ENTRY entry = RemoveHeadList(&held_);
      InitializeListHead(entry);
      PIRP irp = CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry);
      if (IoSetCancelRoutine(irp, nullptr) != nullptr) taken = irp;
    }
    KeReleaseSpinLock(&lock_, old);
    return taken;
  }

  bool QueueEmptyAtDpc() {
    KeAcquireSpinLockAtDpcLevel(&lock_);
    const bool empty = IsListEmpty(&queue_) != FALSE;
    KeReleaseSpinLockFromDpcLevel(&lock_);
    return empty;
  }

  PIRP TakeOldestAtDpc() {
    KeAcquireSpinLockAtDpcLevel(&lock_);
    PIRP taken = nullptr;
    while (taken == nullptr && !IsListEmpty(&queue_)) {
      PLIST_ENTRY entry = RemoveHeadList(&queue_);
      InitializeListHead(entry);
      PIRP irp = CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry);
      if (IoSetCancelRoutine(irp, nullptr) != nullptr) taken = irp;
    }
    KeReleaseSpinLockFromDpcLevel(&lock_);
    return taken;
  }

  PDEVICE_OBJECT forward_ = nullptr;
  DRIVER_OBJECT driver_{};
  DEVICE_OBJECT device_{};
  KSPIN_LOCK lock_ = 0;
  LIST_ENTRY queue_{};  // to be completed by the completer
  LIST_ENTRY held_{};   // held until Release or a cancel

  mutable std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool holding_ = false;
  std::function<bool(const SeenTransfer&)> hold_which_;
  size_t pending_ = 0;
  Answerer answerer_;
  std::function<void()> on_dispatch_;
  std::vector<SeenTransfer> seen_;
  std::thread completer_;
};

}  // namespace driver_test
