/*
 * Keeps a table from chip index to an opened USB device and the host controller built on it. Watch
 * asks for hotplug reports, PlugIn fills the lowest free slot for an arrived device, and IndexOf
 * finds that slot again from the libusb pointer. PullOut only fails the controller's transfers;
 * the index stays taken until Release. The table has no lock of its own, so callers must serialise
 * the calls that use it.
 */
#include "host/real_bus.h"

#include <libusb.h>

#include <cstdio>

#include "host/log/host_log.h"

namespace kd5510::host {

std::unique_ptr<RealBus> RealBus::Create(usb::UsbCapture* capture, std::string* error) {
  // The constructor is private, which puts it out of std::make_unique's reach.
  std::unique_ptr<RealBus> bus(new RealBus());
  bus->capture_ = capture;
  bus->session_ = usb_libusb::LibusbSession::Create(error);
  if (bus->session_ == nullptr) return nullptr;
  return bus;
}

// Watching stops first, so that no arrival is reported while the slots are being emptied. Each
// Release erases the first entry, which ends the loop.
RealBus::~RealBus() {
  StopWatching();
  while (!slots_.empty()) Release(slots_.begin()->first);
  // Last, because libusb devices must be closed and unreferenced before their library context
  // goes.
  session_.reset();
}

bool RealBus::Watch(const std::vector<DeviceId>& binds, usb_libusb::HotplugListener& listener,
                    std::string* error) {
  // One registration per VID:PID: each reports the device once.
  std::vector<usb_libusb::UsbIds> ids;
  for (const DeviceId& bind : binds) {
    bool known = false;
    for (const usb_libusb::UsbIds& id : ids) {
      known |= id.vendor == bind.vendor && id.product == bind.product;
    }
    if (!known) ids.push_back({bind.vendor, bind.product});
  }
  watch_ = usb_libusb::HotplugWatch::Start(*session_, ids, listener, error);
  return watch_ != nullptr;
}

void RealBus::StopWatching() { watch_.reset(); }

PDEVICE_OBJECT RealBus::PlugIn(libusb_device* device, unsigned* index) {
  libusb_device_descriptor ids{};
  libusb_get_device_descriptor(device, &ids);
  const uint8_t busNumber = libusb_get_bus_number(device);
  const uint8_t address = libusb_get_device_address(device);
  // Lowest unused index: with 0 and 2 taken, the scan stops at 1.
  unsigned free = 0;
  while (free < kMaxChips && slots_.count(free) != 0) ++free;
  if (free == kMaxChips) {
    HostError("device %04X:%04X on bus %u address %u left alone: %u devices are in use",
              ids.idVendor, ids.idProduct, busNumber, address, kMaxChips);
    return nullptr;
  }

  usb_libusb::RealDeviceOptions options;
  // The index is captured by value, as the callback can run after this call has returned.
  options.log = [free](const std::string& line) { ChipLog(free, "%s", line.c_str()); };
  usb_libusb::OpenFailure failure = usb_libusb::OpenFailure::None;
  std::string error;
  std::unique_ptr<usb_libusb::RealDevice> real =
      usb_libusb::RealDevice::Open(device, options, &failure, &error);
  if (real == nullptr) {
    if (failure == usb_libusb::OpenFailure::Access) {
      const std::string report = access_.Refused(ids.idVendor, ids.idProduct, busNumber, address);
      // An empty report means that this refusal needs no log line.
      if (!report.empty()) HostError("%s", report.c_str());
    } else {
      HostError("device %04X:%04X on bus %u address %u: %s", ids.idVendor, ids.idProduct,
                busNumber, address, error.c_str());
    }
    return nullptr;
  }

  usb::HostControllerOptions controllerOptions;
  char name[16];
  std::snprintf(name, sizeof name, "usb%02u", free);
  controllerOptions.name = name;
  // The capture shows the device where usbmon would.
  controllerOptions.bus = busNumber;
  controllerOptions.deviceAddress = address;
  controllerOptions.capture = capture_;
  // The slot is made only after the open succeeded, so a failed arrival leaves the index free.
  Slot& slot = slots_[free];
  // The reference keeps the pointer from being reused for another device while IndexOf compares
  // against it.
  slot.device = libusb_ref_device(device);
  slot.real = std::move(real);
  // The controller works on the device by reference, so the device must be in its slot first and
  // outlive it.
  slot.controller = std::make_unique<usb::UsbHostController>(*slot.real, controllerOptions);
  ChipLog(free, "device %04X:%04X arrived on bus %u address %u", ids.idVendor, ids.idProduct,
          busNumber, address);
  *index = free;
  return slot.controller->DeviceObject();
}

bool RealBus::IndexOf(libusb_device* device, unsigned* index) const {
  for (const auto& [number, slot] : slots_) {
    if (slot.device == device) {
      *index = number;
      return true;
    }
  }
  return false;
}

void RealBus::PullOut(unsigned index) {
  auto it = slots_.find(index);
  if (it != slots_.end()) it->second.controller->SurpriseRemove();
}

void RealBus::Release(unsigned index) {
  auto it = slots_.find(index);
  if (it == slots_.end()) return;
  // Controller before device, since it refers to it; the libusb reference goes once both are gone.
  it->second.controller.reset();
  it->second.real.reset();
  libusb_unref_device(it->second.device);
  slots_.erase(it);
}

}  // namespace kd5510::host
