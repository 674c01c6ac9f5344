#include "platform/usb_libusb/libusb_session.h"

#include <libusb.h>
#include <sys/time.h>

#include "platform/kernel/irql.h"

namespace kd5510::usb_libusb {

namespace {

// How long one round of event handling may wait; a stop interrupts it at
// once, so this only bounds a missed wake-up.
constexpr suseconds_t kEventWaitUs = 500'000;

}  // namespace

std::unique_ptr<LibusbSession> LibusbSession::Create(std::string* error) {
  libusb_context* context = nullptr;
  const int status = libusb_init(&context);
  if (status != LIBUSB_SUCCESS) {
    *error = std::string("libusb does not start: ") + libusb_strerror(status);
    return nullptr;
  }
  return std::unique_ptr<LibusbSession>(new LibusbSession(context));
}

LibusbSession::LibusbSession(libusb_context* context) : context_(context) {
  events_ = std::thread([this] { EventLoop(); });
}

LibusbSession::~LibusbSession() {
  stopping_ = true;
  libusb_interrupt_event_handler(context_);
  events_.join();
  libusb_exit(context_);
}

void LibusbSession::EventLoop() {
  kernel::ScopedIrql level(DISPATCH_LEVEL);
  while (!stopping_) {
    timeval wait{0, kEventWaitUs};
    libusb_handle_events_timeout_completed(context_, &wait, nullptr);
  }
}

}  // namespace kd5510::usb_libusb
