/*
 * Registers a libusb callback for each id pair and passes the notices through a locked queue to a
 * thread that calls the listener. A queued notice owns a device reference, dropped after the
 * listener returns or when the destructor discards the notice.
 */
#include "platform/usb_libusb/hotplug_watch.h"

#include <libusb.h>

namespace kd5510::usb_libusb {

std::unique_ptr<HotplugWatch> HotplugWatch::Start(LibusbSession& session,
                                                  const std::vector<UsbIds>& ids,
                                                  HotplugListener& listener, std::string* error) {
  if (libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) == 0) {
    *error = "libusb reports no hotplug events on this system";
    return nullptr;
  }
  // The delivery thread runs from here on, so the listener must be ready before Start is called:
  // it can hear of devices already present while later ids are still being registered.
  std::unique_ptr<HotplugWatch> watch(new HotplugWatch(session, listener));
  for (const UsbIds& id : ids) {
    libusb_hotplug_callback_handle handle = 0;
    const int status = libusb_hotplug_register_callback(
        session.Context(),
        static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED |
                                          LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
        LIBUSB_HOTPLUG_ENUMERATE, id.vendor, id.product, LIBUSB_HOTPLUG_MATCH_ANY,
        [](libusb_context* context, libusb_device* device, libusb_hotplug_event event,
           void* self) { return Notified(context, device, event, self); },
        watch.get(), &handle);
    if (status != LIBUSB_SUCCESS) {
      *error = std::string("libusb refuses the hotplug registration: ") + libusb_strerror(status);
      // Destroying the watch here deregisters the handles gathered so far and joins the thread.
      return nullptr;
    }
    watch->handles_.push_back(handle);
  }
  return watch;
}

HotplugWatch::HotplugWatch(LibusbSession& session, HotplugListener& listener)
    : session_(session), listener_(listener) {
  thread_ = std::thread([this] { Deliver(); });
}

HotplugWatch::~HotplugWatch() {
  // After deregistration no notice runs any more: libusb holds its
  // callback list's lock around each one.
  for (int handle : handles_) libusb_hotplug_deregister_callback(session_.Context(), handle);
  std::deque<Notice> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    dropped.swap(notices_);
  }
  ready_.notify_all();
  // Waits for a listener call in progress to return.
  thread_.join();
  for (const Notice& notice : dropped) libusb_unref_device(notice.device);
}

int HotplugWatch::Notified(libusb_context* /*context*/, libusb_device* device, int event,
                           void* self) {
  // An arrival becomes true; the other event registered for, a departure, becomes false.
  static_cast<HotplugWatch*>(self)->Queue(device, event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED);
  return 0;  // stay registered
}

void HotplugWatch::Queue(libusb_device* device, bool arrived) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // No reference is taken once the destructor has emptied the queue, as nobody would drop it.
    if (stopping_) return;
    notices_.push_back({libusb_ref_device(device), arrived});
  }
  ready_.notify_one();
}

void HotplugWatch::Deliver() {
  for (;;) {
    Notice notice{};
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !notices_.empty(); });
      // Stopping is tested before the queue, so a stop wins over waiting notices.
      if (stopping_) return;
      notice = notices_.front();
      notices_.pop_front();
    }
    // The listener runs without the lock, so a slow one does not hold up Queue on the event
    // thread.
    if (notice.arrived) {
      listener_.DeviceArrived(notice.device);
    } else {
      listener_.DeviceLeft(notice.device);
    }
    libusb_unref_device(notice.device);
  }
}

}  // namespace kd5510::usb_libusb
