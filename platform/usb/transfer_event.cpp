/*
 * Builds both events of one transfer from the same BusTransfer: EventOf copies the fields the
 * stages share, then each builder attaches the buffer only on the stage where its bytes exist.
 */
#include "platform/usb/transfer_event.h"

namespace kd5510::usb {

namespace {

TransferEvent EventOf(const BusTransfer& transfer, TransferStage stage) {
  TransferEvent event;
  event.stage = stage;
  event.id = transfer.id;
  event.type = transfer.type;
  event.endpoint = transfer.endpoint;
  // Copied by value, so the event does not depend on the caller's packet staying alive.
  if (transfer.setup != nullptr) {
    event.hasSetup = true;
    event.setup = *transfer.setup;
  }
  event.requested = transfer.requested;
  event.interval = transfer.interval;
  return event;
}

}  // namespace

TransferEvent SubmissionEvent(const BusTransfer& transfer) {
  TransferEvent event = EventOf(transfer, TransferStage::Submission);
  if (!event.In()) {
    event.data = transfer.buffer;
    event.dataLength = transfer.requested;
  }
  return event;
}

TransferEvent CompletionEvent(const BusTransfer& transfer, usb_device::UsbResult result) {
  TransferEvent event = EventOf(transfer, TransferStage::Completion);
  event.status = result.status;
  event.actual = result.length;
  // An IN transfer that did not end as Done gets no data pointer, though `actual` still holds the
  // reported length.
  if (event.In() && result.status == usb_device::UsbStatus::Done) {
    event.data = transfer.buffer;
    event.dataLength = result.length;
  }
  return event;
}

}  // namespace kd5510::usb
