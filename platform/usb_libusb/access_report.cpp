/*
 * Words the message for a device that may not be opened and remembers which id pairs it has
 * reported.
 */
#include "platform/usb_libusb/access_report.h"

#include <cstdio>

namespace kd5510::usb_libusb {

std::string UdevRuleFor(uint16_t vendor, uint16_t product) {
  char rule[160];
  // The ids are in lower-case hex because udev compares them as text with the kernel's attributes.
  std::snprintf(rule, sizeof rule,
                "SUBSYSTEM==\"usb\", ATTRS{idVendor}==\"%04x\", ATTRS{idProduct}==\"%04x\", "
                "MODE=\"0660\", GROUP=\"plugdev\", TAG+=\"uaccess\"",
                vendor, product);
  return rule;
}

std::string AccessReport::Refused(uint16_t vendor, uint16_t product, uint8_t bus,
                                  uint8_t address) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Vendor 0x1234 and product 0x5678 make the key 0x12345678. Looking up and inserting are one
    // step under the lock, so two threads cannot both report a pair.
    if (!reported_.insert(static_cast<uint32_t>(vendor) << 16 | product).second) return {};
  }
  char head[96];
  std::snprintf(head, sizeof head, "device %04X:%04X on bus %u address %u: permission denied; ",
                vendor, product, bus, address);
  return std::string(head) +
         "a udev rule gives access (put it in /etc/udev/rules.d/70-kd5510.rules, run "
         "'udevadm control --reload' and plug the device in again): " +
         UdevRuleFor(vendor, product);
}

}  // namespace kd5510::usb_libusb
