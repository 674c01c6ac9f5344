// Arrivals and departures of the devices with the ids a watch is given, as
// libusb's hotplug notices report them. Notices come on the session's
// event thread, where nothing may wait for the bus; the watch queues them
// and hands them to its listener on a thread of its own, one at a time and
// in order, where the listener may open the device and run transfers.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/usb_libusb/libusb_session.h"

struct libusb_device;

namespace kd5510::usb_libusb {

struct UsbIds {
  uint16_t vendor = 0;
  uint16_t product = 0;
};

class HotplugListener {
 public:
  virtual ~HotplugListener() = default;
  // `device` stays valid during the call; take a reference to keep it.
  virtual void DeviceArrived(libusb_device* device) = 0;
  virtual void DeviceLeft(libusb_device* device) = 0;
};

class HotplugWatch {
 public:
  // Watches for devices with one of `ids`. Those on the bus already arrive
  // first. Null with `error` set when libusb offers no hotplug notices or
  // refuses the registration.
  static std::unique_ptr<HotplugWatch> Start(LibusbSession& session, const std::vector<UsbIds>& ids,
                                             HotplugListener& listener, std::string* error);
  // Stops the notices and the thread; notices not yet handed over are
  // dropped. Call it from none of the listener's calls.
  ~HotplugWatch();
  HotplugWatch(const HotplugWatch&) = delete;
  HotplugWatch& operator=(const HotplugWatch&) = delete;

 private:
  struct Notice {
    libusb_device* device;  // referenced while queued
    bool arrived;
  };

  HotplugWatch(LibusbSession& session, HotplugListener& listener);
  static int Notified(struct libusb_context* context, libusb_device* device, int event,
                      void* self);
  void Queue(libusb_device* device, bool arrived);
  void Deliver();

  LibusbSession& session_;
  HotplugListener& listener_;
  std::vector<int> handles_;  // libusb_hotplug_callback_handle

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Notice> notices_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace kd5510::usb_libusb
