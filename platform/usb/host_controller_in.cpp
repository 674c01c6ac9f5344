// IN transfers: pending in the device until it completes them, cancelled,
// or ended by the device leaving the bus; completed on the device's own
// completion thread when it has one, else on the bulk thread.
#include <algorithm>

#include "platform/kernel/io_manager.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/spin_lock.h"
#include "platform/usb/host_controller.h"
#include "platform/usb/host_controller_records.h"
#include "platform/usb/usb_status.h"

namespace kd5510::usb {

void UsbHostController::StartIn(Transfer* transfer) {
  transfer->work = Work::In;
  KIRQL irql = PASSIVE_LEVEL;
  if (!LockAgainstCancel(transfer, &irql)) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (removed_) {
      PushFinishedLocked(transfer, kDeviceGoneStatus, USBD_STATUS_DEVICE_GONE);
      IoReleaseCancelSpinLock(irql);
      return;
    }
    pending_in_.push_back(transfer);
  }
  IoSetCancelRoutine(transfer->irp, CancelPendingIn);
  IoReleaseCancelSpinLock(irql);

  transfer->id = NextTransferId();
  Emit(SubmissionEvent(BusOf(*transfer)));

  // The device may complete the transfer before SubmitIn returns, and the
  // cancel routine may run before the id is known: InTransfer sorts out
  // which of them moves the transfer on.
  uint64_t deviceId = 0;
  {
    InDeviceCall call;
    deviceId = device_.SubmitIn(
        transfer->endpoint, transfer->buffer, transfer->length,
        [this, transfer](usb_device::UsbResult result) { OnInDone(transfer, result); });
  }
  InStep step;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    step = transfer->in.Submitted(deviceId);
    if (step.readyToFinish) PushInLocked(transfer);
  }
  if (step.cancelInDevice) {
    InDeviceCall call;
    device_.CancelIn(step.deviceId);
  }
}

void UsbHostController::OnInDone(Transfer* transfer, usb_device::UsbResult result) {
  const bool here = t_device_calls == 0 && device_.CompletesInOnAThreadOfItsOwn() &&
                    KeGetCurrentIrql() == PASSIVE_LEVEL;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!transfer->in.DeviceCompleted(result).readyToFinish) return;
    if (!here || ins_on_bulk_thread_ > 0) {
      PushInLocked(transfer);
      return;
    }
    // False while the cancel routine still has the record: it hands the
    // transfer on when it is done.
    if (!FinishInLocked(transfer)) return;
  }
  kernel::ScopedIrql level(DISPATCH_LEVEL);
  EmitInCompletion(transfer);
  Complete(transfer);
}

VOID UsbHostController::CancelPendingIn(PDEVICE_OBJECT device, PIRP irp) {
  auto* self = static_cast<UsbHostController*>(device->DeviceExtension);
  auto* transfer = static_cast<Transfer*>(irp->Tail.Overlay.DriverContext[0]);
  IoReleaseCancelSpinLock(irp->CancelIrql);
  // The record stays alive until CancelRoutineFinished: the completer waits
  // for it once it finds the cancel routine gone.
  InStep step;
  {
    std::lock_guard<std::mutex> lock(self->mutex_);
    step = transfer->in.CancelRequested();
  }
  if (step.cancelInDevice) {
    InDeviceCall call;
    self->device_.CancelIn(step.deviceId);
  }
  std::lock_guard<std::mutex> lock(self->mutex_);
  if (transfer->in.CancelRoutineFinished().readyToFinish) self->PushInLocked(transfer);
}

bool UsbHostController::FinishInLocked(Transfer* transfer) {
  PIRP irp = transfer->irp;
  if (!transfer->in.Finish([irp] { return IoSetCancelRoutine(irp, nullptr) != nullptr; })) {
    return false;
  }
  EraseValue(&pending_in_, transfer);
  const UrbOutcome outcome = OutcomeOf(transfer->in.ClientStatus());
  transfer->status = outcome.status;
  transfer->usbdStatus = outcome.usbdStatus;
  transfer->actual = std::min(transfer->in.DeviceResult().length, transfer->length);
  return true;
}

void UsbHostController::EmitInCompletion(const Transfer* transfer) {
  Emit(CompletionEvent(BusOf(*transfer), {transfer->in.DeviceResult().status, transfer->actual}));
}

BusTransfer UsbHostController::BusOf(const Transfer& transfer) {
  BusTransfer bus;
  bus.id = transfer.id;
  bus.type = transfer.type;
  bus.endpoint = transfer.endpoint;
  bus.buffer = transfer.buffer;
  bus.requested = transfer.length;
  bus.interval = transfer.interval;
  return bus;
}

}  // namespace kd5510::usb
