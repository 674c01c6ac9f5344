// A device the user may not open: what to tell the operator, once per
// VID:PID for the life of the host, with the udev rule that lets the
// user open it (docs/70-kd5510.rules holds it for the chip's default ids).
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>

namespace kd5510::usb_libusb {

// The udev rule that gives the logged-in user and the plugdev group
// read-write access to devices with these ids.
std::string UdevRuleFor(uint16_t vendor, uint16_t product);

class AccessReport {
 public:
  // The report for a refused open of a device with these ids; empty when
  // the ids were reported before.
  std::string Refused(uint16_t vendor, uint16_t product, uint8_t bus, uint8_t address);

 private:
  std::mutex mutex_;
  std::set<uint32_t> reported_;
};

}  // namespace kd5510::usb_libusb
