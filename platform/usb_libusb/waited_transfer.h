// One transfer whose caller waits for it, completed on the session's event
// thread like every IN transfer. libusb's blocking calls are not used while
// that thread handles events: their completion flag is set by the event
// thread outside any lock, and the waiting caller frees the transfer (its
// lock included) as soon as it sees the flag, with nothing ordering the
// free after the event thread's last use of that lock. Here the event
// thread hands the outcome over under a mutex of ours, so the free comes
// after everything the event thread did to the transfer.
#pragma once

#include <condition_variable>
#include <mutex>

struct libusb_transfer;

namespace kd5510::usb_libusb {

class WaitedTransfer {
 public:
  // Allocates the transfer; Get() is null when libusb has no memory.
  WaitedTransfer();
  ~WaitedTransfer();
  WaitedTransfer(const WaitedTransfer&) = delete;
  WaitedTransfer& operator=(const WaitedTransfer&) = delete;

  // To be filled by the caller; its callback and user data are set by
  // SubmitAndWait.
  libusb_transfer* Get() const { return transfer_; }

  // Submits the filled transfer and waits until the event thread has
  // completed it (its time-out, set in the transfer, bounds the wait).
  // LIBUSB_SUCCESS with the outcome in the transfer's status and length,
  // or the libusb error that refused the submission.
  int SubmitAndWait();

 private:
  static void Completed(libusb_transfer* transfer);

  libusb_transfer* const transfer_;
  std::mutex mutex_;
  std::condition_variable done_;
  bool completed_ = false;
};

}  // namespace kd5510::usb_libusb
