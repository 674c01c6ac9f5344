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

template <typename T>
void EraseValue(T* container, typename T::value_type value) {
  container->erase(std::remove(container->begin(), container->end(), value), container->end());
}

TransferType TransferTypeOf(USBD_PIPE_TYPE type) {
  return type == UsbdPipeTypeInterrupt ? TransferType::Interrupt : TransferType::Bulk;
}

// How deep this thread is in calls into a device. A completion the device
// runs from inside one runs on a thread that may hold locks of its own (a
// cancel routine, a removal), so it is never completed there.
thread_local int t_device_calls = 0;

class InDeviceCall {
 public:
  InDeviceCall() { ++t_device_calls; }
  ~InDeviceCall() { --t_device_calls; }
  InDeviceCall(const InDeviceCall&) = delete;
  InDeviceCall& operator=(const InDeviceCall&) = delete;
};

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
  control_thread_ = std::thread([this] { ControlLoop(); });
  bulk_thread_ = std::thread([this] { BulkLoop(); });
}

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

NTSTATUS UsbHostController::Submit(PIRP irp) {
  // The dispatch routine returns STATUS_PENDING for every IRP, failures
  // included, so that clients see one completion path.
  IoMarkIrpPending(irp);
  auto* transfer = new Transfer;
  transfer->irp = irp;
  {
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
  if (minimum == 0) {
    FailLater(transfer, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_URB_FUNCTION);
    return STATUS_PENDING;
  }
  if (urb->UrbHeader.Length < minimum) {
    FailLater(transfer, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER);
    return STATUS_PENDING;
  }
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
  if (function != URB_FUNCTION_SELECT_CONFIGURATION) {
    USBD_STATUS reason = USBD_STATUS_SUCCESS;
    if (!NT_SUCCESS(TranslateControlUrb(urb, &transfer->control, &reason))) {
      FailLater(transfer, STATUS_INVALID_PARAMETER, reason);
      return STATUS_PENDING;
    }
  }
  transfer->work = Work::Control;
  if (RunControlHere(transfer)) return STATUS_PENDING;
  QueueCancellable(transfer, &control_queue_);
  return STATUS_PENDING;
}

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
  ControlDoneLocked();
  DropOutstandingLocked();
  return true;
}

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
  QueueCancellable(transfer, &bulk_queue_);
}

// --- Queues and cancellation ----------------------------------------------

void UsbHostController::QueueCancellable(Transfer* transfer, std::deque<Transfer*>* queue) {
  PIRP irp = transfer->irp;
  irp->Tail.Overlay.DriverContext[0] = transfer;
  // IoCancelIrp sets Cancel under the cancel spin lock, so testing it and
  // installing the routine under that lock leaves no gap for a cancel.
  KIRQL irql = PASSIVE_LEVEL;
  IoAcquireCancelSpinLock(&irql);
  if (__atomic_load_n(&irp->Cancel, __ATOMIC_SEQ_CST)) {
    IoReleaseCancelSpinLock(irql);
    FailLater(transfer, STATUS_CANCELLED, USBD_STATUS_CANCELED);
    return;
  }
  IoSetCancelRoutine(irp, CancelQueued);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue->push_back(transfer);
  }
  (queue == &control_queue_ ? control_ready_ : bulk_ready_).notify_one();
  IoReleaseCancelSpinLock(irql);
}

bool UsbHostController::ClaimLocked(Transfer* transfer) {
  // Null means IoCancelIrp took the routine: the routine finishes the IRP.
  return IoSetCancelRoutine(transfer->irp, nullptr) != nullptr;
}

VOID UsbHostController::CancelQueued(PDEVICE_OBJECT device, PIRP irp) {
  auto* self = static_cast<UsbHostController*>(device->DeviceExtension);
  auto* transfer = static_cast<Transfer*>(irp->Tail.Overlay.DriverContext[0]);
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
  ++ins_on_bulk_thread_;
  PushBulkLocked(transfer);
}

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

// --- IN transfers ----------------------------------------------------------

void UsbHostController::StartIn(Transfer* transfer) {
  PIRP irp = transfer->irp;
  irp->Tail.Overlay.DriverContext[0] = transfer;
  transfer->work = Work::In;
  KIRQL irql = PASSIVE_LEVEL;
  IoAcquireCancelSpinLock(&irql);
  if (__atomic_load_n(&irp->Cancel, __ATOMIC_SEQ_CST)) {
    IoReleaseCancelSpinLock(irql);
    FailLater(transfer, STATUS_CANCELLED, USBD_STATUS_CANCELED);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (removed_) {
      PushFinishedLocked(transfer, kDeviceGoneStatus, USBD_STATUS_DEVICE_GONE);
      IoReleaseCancelSpinLock(irql);
      return;
    }
    pending_in_.push_back(transfer);
  }
  IoSetCancelRoutine(irp, CancelPendingIn);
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
    // Null when the cancel routine still has the record: it hands the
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

// --- Surprise removal ------------------------------------------------------

void UsbHostController::SurpriseRemove() {
  std::vector<uint64_t> cancel;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (removed_) return;
    removed_ = true;
    // Transfers still waiting to go on the bus end here; completions already
    // queued stay where they are.
    std::deque<Transfer*> waiting;
    waiting.swap(control_queue_);
    std::deque<Transfer*> keep;
    for (Transfer* transfer : bulk_queue_) {
      (transfer->work == Work::BulkOut ? waiting : keep).push_back(transfer);
    }
    bulk_queue_.swap(keep);
    for (Transfer* transfer : waiting) {
      // A transfer whose cancel routine was taken is the routine's to finish.
      if (ClaimLocked(transfer)) {
        PushFinishedLocked(transfer, kDeviceGoneStatus, USBD_STATUS_DEVICE_GONE);
      }
    }
    for (Transfer* transfer : pending_in_) {
      const InStep step = transfer->in.DeviceRemoved();
      if (step.cancelInDevice) cancel.push_back(step.deviceId);
    }
  }
  InDeviceCall call;
  for (uint64_t deviceId : cancel) device_.CancelIn(deviceId);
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
      bulk_ready_.wait(lock, [this] { return stopping_ || !bulk_queue_.empty(); });
      if (bulk_queue_.empty()) return;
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
    }
    if (run) RunBulkOut(transfer);
    const bool in = transfer->work == Work::In;
    if (in) EmitInCompletion(transfer);
    CompleteIrp(transfer);
    std::lock_guard<std::mutex> lock(mutex_);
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

void UsbHostController::Complete(Transfer* transfer) {
  CompleteIrp(transfer);
  std::lock_guard<std::mutex> lock(mutex_);
  DropOutstandingLocked();
}

void UsbHostController::ControlDoneLocked() {
  control_busy_ = false;
  // Requests that arrived while this one ran wait for the control thread.
  if (!control_queue_.empty()) control_ready_.notify_one();
}

void UsbHostController::DropOutstandingLocked() {
  if (--outstanding_ == 0) idle_.notify_all();
}

void UsbHostController::CompleteIrp(Transfer* transfer) {
  PIRP irp = transfer->irp;
  PURB urb = transfer->urb;
  if (urb != nullptr) {
    urb->UrbHeader.Status = transfer->usbdStatus;
    if (transfer->urbChecked) {
      switch (urb->UrbHeader.Function) {
        case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER:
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
  irp->IoStatus.Information = 0;
  delete transfer;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
}

}  // namespace kd5510::usb
