#include "platform/usb_libusb/waited_transfer.h"

#include <libusb.h>

namespace kd5510::usb_libusb {

WaitedTransfer::WaitedTransfer() : transfer_(libusb_alloc_transfer(0)) {}

// Only ever reached with the transfer completed (or never submitted).
WaitedTransfer::~WaitedTransfer() { libusb_free_transfer(transfer_); }

int WaitedTransfer::SubmitAndWait() {
  if (transfer_ == nullptr) return LIBUSB_ERROR_NO_MEM;
  transfer_->callback = Completed;
  transfer_->user_data = this;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    completed_ = false;
  }
  const int status = libusb_submit_transfer(transfer_);
  if (status != LIBUSB_SUCCESS) return status;
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [this] { return completed_; });
  return LIBUSB_SUCCESS;
}

// On the event thread. libusb touches the transfer no more once this
// returns, so the waiter may free it as soon as it holds the mutex.
void WaitedTransfer::Completed(libusb_transfer* transfer) {
  auto* self = static_cast<WaitedTransfer*>(transfer->user_data);
  std::lock_guard<std::mutex> lock(self->mutex_);
  self->completed_ = true;
  self->done_.notify_one();
}

}  // namespace kd5510::usb_libusb
