// The machine's USB bus as libusb finds it, made up by a umockdev test
// bed: devices served by models behind emulated usbdevfs nodes on bus 1,
// their arrival and removal sent as the uevents libusb's hotplug watch
// reads. The process must run with umockdev's preload library
// (RunUnderUmockdev).
#pragma once

#include <umockdev.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/usb_device/usb_device.h"
#include "tests/support/umockdev_bus/usbdevfs_server.h"

namespace kd5510::testing {

// Starts the program again with umockdev's preload library when it runs
// without it; call first thing in main. Under AddressSanitizer the preload
// library comes first, which the sanitizer is told to accept; under
// ThreadSanitizer the races inside libumockdev are suppressed.
void RunUnderUmockdev(int argc, char** argv);
// True when the preload library is in place.
bool UmockdevActive();

class UmockdevBus {
 public:
  UmockdevBus();
  // Every process with a device open must have let go by now.
  ~UmockdevBus();
  UmockdevBus(const UmockdevBus&) = delete;
  UmockdevBus& operator=(const UmockdevBus&) = delete;

  // Plugs `device` in at bus 1, address `address` (2 to 127, once each),
  // its descriptors read from it now; `kernelDriver` (empty: none) holds
  // its interface 0. False when the device does not give its descriptors.
  bool Plug(usb_device::UsbDevice& device, uint8_t address, const std::string& kernelDriver = "");
  // The device at `address` leaves: its node fails every later request,
  // and the bus reports the removal.
  void Unplug(uint8_t address);

  UsbdevfsCounts Counts(uint8_t address) const;

 private:
  static std::string SysPath(uint8_t address);

  UMockdevTestbed* testbed_;
  std::map<uint8_t, std::unique_ptr<UsbdevfsServer>> servers_;
};

}  // namespace kd5510::testing
