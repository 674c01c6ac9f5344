/*
 * Takes client URBs in as IRPs, checks them and sends each towards the device, with one way out
 * for failures. Submit wraps the IRP in a Transfer; default-pipe requests that cannot run at once
 * wait in control_queue_, OUT transfers in bulk_queue_, and refused or cancelled ones go through
 * bulk_queue_ as Work::Finished. mutex_ guards the queues, the pipe list and the outstanding
 * count. While a transfer is queued, whoever takes the cancel routine off its IRP finishes it.
 * QueueCancellable takes the cancel spin lock before mutex_; keep that order.
 */
#include "platform/usb/host_controller.h"

#include <algorithm>
#include <cstdio>

#include "platform/kernel/io_manager.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/spin_lock.h"
#include "platform/usb/host_controller_records.h"
#include "platform/usb/usb_status.h"

namespace kd5510::usb {

namespace {

constexpr ULONG kKnownTransferFlags = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK;

// SubmitBulk has refused the other pipe types by the time this is asked, so whatever is not
// interrupt is bulk.
TransferType TransferTypeOf(USBD_PIPE_TYPE type) {
  return type == UsbdPipeTypeInterrupt ? TransferType::Interrupt : TransferType::Bulk;
}

}  // namespace

UsbHostController::UsbHostController(usb_device::UsbDevice& device, HostControllerOptions options)
    : device_(device), options_(std::move(options)) {
  driver_object_.DriverName = "usbhc";
  driver_object_.MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = DispatchInternalControl;
  driver_object_.DeviceObject = &device_object_;
  device_object_.DriverObject = &driver_object_;
  device_object_.DeviceType = FILE_DEVICE_UNKNOWN;
  device_object_.StackSize = 1;  // the bottom of the stack: it passes nothing on
  device_object_.DeviceExtension = this;
  std::snprintf(device_object_.DeviceName, sizeof(device_object_.DeviceName), "%s",
                options_.name.c_str());
  // The threads start last, when the device object is complete, since they are handed `this` at
  // once.
  control_thread_ = std::thread([this] { ControlLoop(); });
  bulk_thread_ = std::thread([this] { BulkLoop(); });
}

// The order matters: removal ends what is waiting, and the threads must still run while the count
// falls to 0, because the bulk thread completes the failed IRPs. Only then are they told to stop
// and joined.
UsbHostController::~UsbHostController() {
  SurpriseRemove();
  {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return outstanding_ == 0; });
    stopping_ = true;
  }
  control_ready_.notify_all();
  bulk_ready_.notify_all();
  control_thread_.join();
  bulk_thread_.join();
}

bool UsbHostController::Removed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return removed_;
}

size_t UsbHostController::OutstandingIrps() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return outstanding_;
}

bool UsbHostController::WaitUntilIdle(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return idle_.wait_for(lock, timeout, [this] { return outstanding_ == 0; });
}

// --- Dispatch --------------------------------------------------------------

NTSTATUS UsbHostController::DispatchInternalControl(PDEVICE_OBJECT device, PIRP irp) {
  return static_cast<UsbHostController*>(device->DeviceExtension)->Submit(irp);
}

// Checks run from the outside in: control code, URB pointer, function, length, then contents. Once
// a transfer is handed to FailLater, a queue or a run on this thread, it may already be completed
// and deleted, so each branch returns without touching the transfer, the IRP or the URB again.
NTSTATUS UsbHostController::Submit(PIRP irp) {
  // The dispatch routine returns STATUS_PENDING for every IRP, failures
  // included, so that clients see one completion path.
  IoMarkIrpPending(irp);
  auto* transfer = new Transfer;
  transfer->irp = irp;
  {
    // Counted before any path can finish the transfer, so that the matching decrement in
    // DropOutstandingLocked cannot come first.
    std::lock_guard<std::mutex> lock(mutex_);
    ++outstanding_;
  }

  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  if (stack->Parameters.DeviceIoControl.IoControlCode != IOCTL_INTERNAL_USB_SUBMIT_URB) {
    FailLater(transfer, STATUS_INVALID_DEVICE_REQUEST, USBD_STATUS_INVALID_PARAMETER);
    return STATUS_PENDING;
  }
  PURB urb = static_cast<PURB>(stack->Parameters.Others.Argument1);
  if (urb == nullptr) {
    FailLater(transfer, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER);
    return STATUS_PENDING;
  }
  transfer->urb = urb;
  const USHORT function = urb->UrbHeader.Function;
  const ULONG minimum = MinimumUrbLength(function);
  // A minimum of 0 marks a function this controller does not know.
  if (minimum == 0) {
    FailLater(transfer, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_URB_FUNCTION);
    return STATUS_PENDING;
  }
  if (urb->UrbHeader.Length < minimum) {
    FailLater(transfer, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER);
    return STATUS_PENDING;
  }
  // From here CompleteIrp may write the length field that belongs to the function. A URB refused
  // earlier may be too short to have one and gets only its header status.
  transfer->urbChecked = true;
  urb->UrbHeader.Status = USBD_STATUS_PENDING;
  if (Removed()) {
    FailLater(transfer, kDeviceGoneStatus, USBD_STATUS_DEVICE_GONE);
    return STATUS_PENDING;
  }

  if (function == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER) {
    SubmitBulk(transfer);
    return STATUS_PENDING;
  }
  // Select-configuration takes several requests on the bus, so it has no single setup packet to
  // translate into; the other functions are translated and checked here.
  if (function != URB_FUNCTION_SELECT_CONFIGURATION) {
    USBD_STATUS reason = USBD_STATUS_SUCCESS;
    if (!NT_SUCCESS(TranslateControlUrb(urb, &transfer->control, &reason))) {
      FailLater(transfer, STATUS_INVALID_PARAMETER, reason);
      return STATUS_PENDING;
    }
  }
  transfer->work = Work::Control;
  // True means the transfer was taken over and must not be queued as well.
  if (RunControlHere(transfer)) return STATUS_PENDING;
  QueueCancellable(transfer, &control_queue_);
  return STATUS_PENDING;
}

// The handle is only compared with known pipes, not dereferenced, so a garbage value simply fails
// to match. Pipes of earlier selections stay in the list with `current` false and are refused. The
// match is copied out so the caller can read it without mutex_.
bool UsbHostController::FindPipe(USBD_PIPE_HANDLE handle, Pipe* pipe) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const std::unique_ptr<Pipe>& candidate : pipes_) {
    if (candidate.get() == handle) {
      if (!candidate->current) return false;
      *pipe = *candidate;
      return true;
    }
  }
  return false;
}

void UsbHostController::SubmitBulk(Transfer* transfer) {
  _URB_BULK_OR_INTERRUPT_TRANSFER& bulk = transfer->urb->UrbBulkOrInterruptTransfer;
  Pipe pipe;
  if (!FindPipe(bulk.PipeHandle, &pipe) ||
      (pipe.type != UsbdPipeTypeBulk && pipe.type != UsbdPipeTypeInterrupt)) {
    FailLater(transfer, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PIPE_HANDLE);
    return;
  }
  const bool in = (bulk.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0;
  // Unknown flags and chained URBs are refused, and the direction flag must agree with the
  // endpoint: an IN transfer on an OUT endpoint does not pass.
  if ((bulk.TransferFlags & ~kKnownTransferFlags) != 0 || bulk.UrbLink != nullptr ||
      in != USB_ENDPOINT_DIRECTION_IN(pipe.address) ||
      !TransferBufferOf(bulk.TransferBuffer, bulk.TransferBufferMDL, bulk.TransferBufferLength,
                        &transfer->buffer)) {
    FailLater(transfer, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER);
    return;
  }
  transfer->type = TransferTypeOf(pipe.type);
  transfer->endpoint = pipe.address;
  transfer->interval = pipe.interval;
  transfer->length = bulk.TransferBufferLength;
  if (in) {
    StartIn(transfer);
    return;
  }
  transfer->work = Work::BulkOut;
  if (RunBulkOutHere(transfer)) return;
  QueueCancellable(transfer, &bulk_queue_);
}

// --- Queues and cancellation ----------------------------------------------

// Parks the transfer on its IRP and takes the cancel spin lock; false, the
// lock given back and the transfer failed as cancelled, when a cancel came first.
bool UsbHostController::LockAgainstCancel(Transfer* transfer, KIRQL* irql) {
  PIRP irp = transfer->irp;
  // CancelQueued finds the transfer through this slot, so it is filled before a cancel routine can
  // be installed.
  irp->Tail.Overlay.DriverContext[0] = transfer;
  // IoCancelIrp sets Cancel under the cancel spin lock, so testing it and
  // installing a routine under that lock leaves no gap for a cancel.
  IoAcquireCancelSpinLock(irql);
  if (!__atomic_load_n(&irp->Cancel, __ATOMIC_SEQ_CST)) return true;
  IoReleaseCancelSpinLock(*irql);
  FailLater(transfer, STATUS_CANCELLED, USBD_STATUS_CANCELED);
  return false;
}

void UsbHostController::QueueCancellable(Transfer* transfer, std::deque<Transfer*>* queue) {
  KIRQL irql = PASSIVE_LEVEL;
  if (!LockAgainstCancel(transfer, &irql)) return;
  // The cancel spin lock stays held until the transfer is in the queue. Otherwise a cancel in
  // between would find nothing to erase and finish the transfer, and the push would then queue it
  // a second time.
  IoSetCancelRoutine(transfer->irp, CancelQueued);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue->push_back(transfer);
  }
  (queue == &control_queue_ ? control_ready_ : bulk_ready_).notify_one();
  IoReleaseCancelSpinLock(irql);
}

// The exchange gives the routine to one side only: a worker or removal that gets it back may
// finish the transfer, and one that gets null must leave it alone.
bool UsbHostController::ClaimLocked(Transfer* transfer) {
  // Null means IoCancelIrp took the routine: the routine finishes the IRP.
  return IoSetCancelRoutine(transfer->irp, nullptr) != nullptr;
}

VOID UsbHostController::CancelQueued(PDEVICE_OBJECT device, PIRP irp) {
  auto* self = static_cast<UsbHostController*>(device->DeviceExtension);
  auto* transfer = static_cast<Transfer*>(irp->Tail.Overlay.DriverContext[0]);
  // IoCancelIrp calls the routine with this lock held, and the routine must give it back at the
  // saved IRQL. It is released before mutex_ is taken. The transfer stays valid meanwhile, as a
  // side that lost the claim does not delete it.
  IoReleaseCancelSpinLock(irp->CancelIrql);
  std::lock_guard<std::mutex> lock(self->mutex_);
  // Gone from its queue already when a worker or a removal took it out and
  // lost the race for the cancel routine.
  EraseValue(&self->control_queue_, transfer);
  EraseValue(&self->bulk_queue_, transfer);
  self->PushFinishedLocked(transfer, STATUS_CANCELLED, USBD_STATUS_CANCELED);
}

void UsbHostController::PushBulkLocked(Transfer* transfer) {
  bulk_queue_.push_back(transfer);
  bulk_ready_.notify_one();
}

void UsbHostController::PushInLocked(Transfer* transfer) {
  // Counts IN transfers headed for the bulk thread, so that later ones can be made to follow them.
  ++ins_on_bulk_thread_;
  PushBulkLocked(transfer);
}

// Turns the transfer into a completion waiting for the bulk thread, so a failure does not complete
// inside the sender's call. Call it with mutex_ held and no cancel routine left on the IRP. The
// zero in `actual` becomes the URB's transfer length.
void UsbHostController::PushFinishedLocked(Transfer* transfer, NTSTATUS status,
                                           USBD_STATUS usbdStatus) {
  transfer->work = Work::Finished;
  transfer->status = status;
  transfer->usbdStatus = usbdStatus;
  transfer->actual = 0;
  PushBulkLocked(transfer);
}

void UsbHostController::FailLater(Transfer* transfer, NTSTATUS status, USBD_STATUS usbdStatus) {
  std::lock_guard<std::mutex> lock(mutex_);
  PushFinishedLocked(transfer, status, usbdStatus);
}

// --- Surprise removal ------------------------------------------------------

void UsbHostController::SurpriseRemove() {
  // Ids are gathered under mutex_ and cancelled after it is released, so the device is not called
  // with the lock held.
  std::vector<uint64_t> cancel;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (removed_) return;
    // Set under the same lock as the sweep below, so a second call returns without sweeping again.
    removed_ = true;
    // Transfers still waiting to go on the bus end here; completions already
    // queued stay where they are.
    std::deque<Transfer*> waiting;
    waiting.swap(control_queue_);
    std::deque<Transfer*> keep;
    for (Transfer* transfer : bulk_queue_) {
      (transfer->work == Work::BulkOut ? waiting : keep).push_back(transfer);
    }
    // Put back before the loop below, which appends to bulk_queue_. With an OUT transfer A, a
    // finished B and an IN transfer C queued, the queue becomes B, C, and A follows as finished if
    // its claim succeeds.
    bulk_queue_.swap(keep);
    for (Transfer* transfer : waiting) {
      // A transfer whose cancel routine was taken is the routine's to finish.
      if (ClaimLocked(transfer)) {
        PushFinishedLocked(transfer, kDeviceGoneStatus, USBD_STATUS_DEVICE_GONE);
      }
    }
    // IN transfers already handed to the device are not finished here; each is told of the
    // removal, and its answer says whether the device must be asked to cancel.
    for (Transfer* transfer : pending_in_) {
      const InStep step = transfer->in.DeviceRemoved();
      if (step.cancelInDevice) cancel.push_back(step.deviceId);
    }
  }
  InDeviceCall call;
  for (uint64_t deviceId : cancel) device_.CancelIn(deviceId);
}

// The IRP completes without mutex_ held, because the client's completion routine may send another
// IRP straight into Submit, which takes that lock.
void UsbHostController::Complete(Transfer* transfer) {
  CompleteIrp(transfer);
  std::lock_guard<std::mutex> lock(mutex_);
  DropOutstandingLocked();
}

void UsbHostController::DropOutstandingLocked() {
  if (--outstanding_ == 0) idle_.notify_all();
}

// Results are written before IoCompleteRequest, after which the IRP and URB are the client's again
// and may be gone. The transfer is deleted first, as nothing here needs it once the status is
// copied.
void UsbHostController::CompleteIrp(Transfer* transfer) {
  PIRP irp = transfer->irp;
  PURB urb = transfer->urb;
  if (urb != nullptr) {
    urb->UrbHeader.Status = transfer->usbdStatus;
    if (transfer->urbChecked) {
      switch (urb->UrbHeader.Function) {
        case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER:
          // The length asked for is replaced by the bytes moved: a 512-byte read that brought 64
          // returns 64.
          urb->UrbBulkOrInterruptTransfer.TransferBufferLength = transfer->actual;
          break;
        case URB_FUNCTION_VENDOR_DEVICE:
          urb->UrbControlVendorClassRequest.TransferBufferLength = transfer->actual;
          break;
        case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE:
          urb->UrbControlDescriptorRequest.TransferBufferLength = transfer->actual;
          break;
        default:
          break;
      }
    }
  }
  irp->IoStatus.Status = transfer->status;
  // The byte count travels in the URB, not in the IRP.
  irp->IoStatus.Information = 0;
  delete transfer;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
}

}  // namespace kd5510::usb
