// Where transfers run: on the sender's thread for a default-pipe request
// to an idle pipe, else on the control and bulk threads; and how each kind
// goes on the bus.
#include <algorithm>

#include "platform/kernel/io_manager.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/spin_lock.h"
#include "platform/usb/host_controller.h"
#include "platform/usb/host_controller_records.h"
#include "platform/usb/usb_status.h"

namespace kd5510::usb {

bool UsbHostController::RunControlHere(Transfer* transfer) {
  // A sender at PASSIVE_LEVEL would only hand the request to the control
  // thread and sleep until its completion woke it again: two thread hand-
  // offs per request, most of a register read's cost. With the default pipe
  // idle, the order of requests is kept by running it here. A sender at a
  // raised level (a completion routine, a spin lock held) is queued, so that
  // completion routines never nest.
  if (KeGetCurrentIrql() != PASSIVE_LEVEL) return false;
  // A cancelled IRP takes the queue's path, which completes it cancelled.
  if (__atomic_load_n(&transfer->irp->Cancel, __ATOMIC_SEQ_CST)) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (control_busy_ || !control_queue_.empty() || removed_) return false;
    control_busy_ = true;
  }
  kernel::ScopedIrql level(DISPATCH_LEVEL);
  RunControl(transfer);
  CompleteIrp(transfer);
  std::lock_guard<std::mutex> lock(mutex_);
  control_busy_ = false;
  // Requests that arrived while this one ran wait for the control thread.
  if (!control_queue_.empty()) control_ready_.notify_one();
  DropOutstandingLocked();
  return true;
}

bool UsbHostController::RunBulkOutHere(Transfer* transfer) {
  // The same for a bulk OUT transfer: queued to the bulk thread, a send
  // woke that thread per transfer. Run here only while nothing waits for
  // the bulk thread, so transfers keep their order.
  if (KeGetCurrentIrql() != PASSIVE_LEVEL) return false;
  if (__atomic_load_n(&transfer->irp->Cancel, __ATOMIC_SEQ_CST)) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (bulk_busy_ || !bulk_queue_.empty() || removed_ || stopping_) return false;
    bulk_busy_ = true;
  }
  {
    kernel::ScopedIrql level(DISPATCH_LEVEL);
    RunBulkOut(transfer);
    CompleteIrp(transfer);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  bulk_busy_ = false;
  // Work that arrived meanwhile waits for the bulk thread.
  if (!bulk_queue_.empty()) bulk_ready_.notify_one();
  DropOutstandingLocked();
  return true;
}

// --- Worker threads ----------------------------------------------------------

void UsbHostController::ControlLoop() {
  // Completion routines run here: the level of a completion context.
  kernel::ScopedIrql level(DISPATCH_LEVEL);
  for (;;) {
    Transfer* transfer = nullptr;
    bool gone = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      control_ready_.wait(lock, [this] {
        return stopping_ || (!control_queue_.empty() && !control_busy_);
      });
      if (control_queue_.empty()) return;
      transfer = control_queue_.front();
      control_queue_.pop_front();
      if (!ClaimLocked(transfer)) continue;
      gone = removed_;
      control_busy_ = true;
    }
    if (gone) {
      transfer->status = kDeviceGoneStatus;
      transfer->usbdStatus = USBD_STATUS_DEVICE_GONE;
    } else {
      RunControl(transfer);
    }
    CompleteIrp(transfer);
    std::lock_guard<std::mutex> lock(mutex_);
    control_busy_ = false;
    DropOutstandingLocked();
  }
}

void UsbHostController::BulkLoop() {
  kernel::ScopedIrql level(DISPATCH_LEVEL);
  for (;;) {
    Transfer* transfer = nullptr;
    bool run = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      bulk_ready_.wait(lock, [this] { return stopping_ || (!bulk_queue_.empty() && !bulk_busy_); });
      if (bulk_queue_.empty()) return;
      // Stopping while a sender runs its transfer: the queue waits for it.
      if (bulk_busy_) {
        bulk_ready_.wait(lock, [this] { return !bulk_busy_; });
      }
      transfer = bulk_queue_.front();
      bulk_queue_.pop_front();
      switch (transfer->work) {
        case Work::BulkOut:
          if (!ClaimLocked(transfer)) continue;
          if (removed_) {
            transfer->status = kDeviceGoneStatus;
            transfer->usbdStatus = USBD_STATUS_DEVICE_GONE;
          } else {
            run = true;
          }
          break;
        case Work::In:
          if (!FinishInLocked(transfer)) {
            --ins_on_bulk_thread_;  // parked until its cancel routine is done
            continue;
          }
          break;
        case Work::Control:
        case Work::Finished:
          break;
      }
      // No sender runs a transfer of its own while this one runs.
      bulk_busy_ = true;
    }
    if (run) RunBulkOut(transfer);
    const bool in = transfer->work == Work::In;
    if (in) EmitInCompletion(transfer);
    CompleteIrp(transfer);
    std::lock_guard<std::mutex> lock(mutex_);
    bulk_busy_ = false;
    if (in) --ins_on_bulk_thread_;
    DropOutstandingLocked();
  }
}

// --- Running transfers -------------------------------------------------------

uint64_t UsbHostController::NextTransferId() {
  return next_transfer_id_.fetch_add(1, std::memory_order_relaxed);
}

void UsbHostController::Emit(const TransferEvent& event) {
  if (options_.capture != nullptr) {
    options_.capture->Record(event, options_.bus, options_.deviceAddress);
  }
  if (options_.observer) options_.observer(event);
}

usb_device::UsbResult UsbHostController::ControlOnBus(const UsbSetupPacket& setup, uint8_t* data) {
  BusTransfer bus;
  bus.id = NextTransferId();
  bus.type = TransferType::Control;
  bus.endpoint = (setup.bmRequestType & USB_REQUEST_DIRECTION_IN) != 0 ? 0x80 : 0x00;
  bus.setup = &setup;
  bus.buffer = data;
  bus.requested = setup.wLength;
  Emit(SubmissionEvent(bus));

  usb_device::UsbResult result{};
  {
    InDeviceCall call;
    result = device_.Control(setup, data);
  }
  result.length = std::min<uint32_t>(result.length, setup.wLength);
  Emit(CompletionEvent(bus, result));
  return result;
}

void UsbHostController::RunControl(Transfer* transfer) {
  if (transfer->urb->UrbHeader.Function == URB_FUNCTION_SELECT_CONFIGURATION) {
    RunSelectConfiguration(transfer);
    return;
  }
  const usb_device::UsbResult result = ControlOnBus(transfer->control.setup, transfer->control.data);
  const UrbOutcome outcome = OutcomeOf(result.status);
  transfer->status = outcome.status;
  transfer->usbdStatus = outcome.usbdStatus;
  transfer->actual = result.length;
}

void UsbHostController::RunBulkOut(Transfer* transfer) {
  transfer->id = NextTransferId();
  const BusTransfer bus = BusOf(*transfer);
  Emit(SubmissionEvent(bus));

  usb_device::UsbResult result{};
  {
    InDeviceCall call;
    result = device_.BulkOut(transfer->endpoint, transfer->buffer, transfer->length);
  }
  result.length = std::min(result.length, transfer->length);
  Emit(CompletionEvent(bus, result));

  const UrbOutcome outcome = OutcomeOf(result.status);
  transfer->status = outcome.status;
  transfer->usbdStatus = outcome.usbdStatus;
  transfer->actual = result.length;
}

}  // namespace kd5510::usb
