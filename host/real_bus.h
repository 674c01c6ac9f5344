// The machine's own USB bus (--usb): the bound devices libusb reports,
// each opened and given a host controller of its own while it is on the
// bus, so that the driver drives real boards as it drives simulated chips.
// A device takes the first free chip index when it arrives; its registry
// key is that index's. A device the user may not open is reported once per
// VID:PID, with the udev rule that opens it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/options.h"
#include "platform/kernel/device_object.h"
#include "platform/usb/host_controller.h"
#include "platform/usb/usb_capture.h"
#include "platform/usb_libusb/access_report.h"
#include "platform/usb_libusb/hotplug_watch.h"
#include "platform/usb_libusb/libusb_session.h"
#include "platform/usb_libusb/real_device.h"

namespace kd5510::host {

class RealBus {
 public:
  // Starts libusb. Null with `error` set when it does not start. `capture`
  // (may be null) records every transfer and must outlive the bus.
  static std::unique_ptr<RealBus> Create(usb::UsbCapture* capture, std::string* error);
  // Every controller and device goes first (each interface back to its
  // kernel driver), then the watch and libusb.
  ~RealBus();
  RealBus(const RealBus&) = delete;
  RealBus& operator=(const RealBus&) = delete;

  // Reports arrivals and departures of devices with `binds` to `listener`,
  // those on the bus already first.
  bool Watch(const std::vector<DeviceId>& binds, usb_libusb::HotplugListener& listener,
             std::string* error);
  // No more reports once it returns. A report being handled may wait for
  // the host's lock: call without it.
  void StopWatching();

  // Opens an arrived device and gives it a controller: the driver's lower
  // device, and the device's chip index in `index`. Null (and logged) when
  // the device cannot be opened or every index is taken.
  PDEVICE_OBJECT PlugIn(libusb_device* device, unsigned* index);
  // The chip index of a device on the bus; false for one never plugged in.
  bool IndexOf(libusb_device* device, unsigned* index) const;
  bool Holds(unsigned index) const { return slots_.count(index) != 0; }
  // Surprise removal: every transfer in flight or sent later fails.
  void PullOut(unsigned index);
  // The controller and the device go; the kernel driver gets its interface
  // back. Nothing may send to the controller any more.
  void Release(unsigned index);

 private:
  struct Slot {
    libusb_device* device = nullptr;  // referenced
    std::unique_ptr<usb_libusb::RealDevice> real;
    std::unique_ptr<usb::UsbHostController> controller;
  };

  RealBus() = default;

  usb::UsbCapture* capture_ = nullptr;
  std::unique_ptr<usb_libusb::LibusbSession> session_;
  std::unique_ptr<usb_libusb::HotplugWatch> watch_;
  usb_libusb::AccessReport access_;
  std::map<unsigned, Slot> slots_;
};

}  // namespace kd5510::host
