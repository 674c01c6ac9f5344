// One libusb context and the thread that handles its events: transfer
// completions and hotplug notices run there. The thread runs at
// DISPATCH_LEVEL, the level of a completion context, so that anything it
// calls is held to what may run there.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

struct libusb_context;

namespace kd5510::usb_libusb {

class LibusbSession {
 public:
  // Null with `error` set when libusb cannot start.
  static std::unique_ptr<LibusbSession> Create(std::string* error);
  // Stops the event thread and ends the context. Every device and hotplug
  // watch of the session must be gone.
  ~LibusbSession();
  LibusbSession(const LibusbSession&) = delete;
  LibusbSession& operator=(const LibusbSession&) = delete;

  libusb_context* Context() const { return context_; }

 private:
  explicit LibusbSession(libusb_context* context);
  void EventLoop();

  libusb_context* context_;
  std::atomic<bool> stopping_{false};
  std::thread events_;
};

}  // namespace kd5510::usb_libusb
