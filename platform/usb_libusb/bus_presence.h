// Whether the machine has a USB bus libusb can reach: its device nodes
// live under /dev/bus/usb (made by the kernel's devtmpfs). A container or a
// machine without USB has none, and libusb then reports no device and no
// hotplug, without saying why.
#pragma once

#include <string>

namespace kd5510::usb_libusb {

inline constexpr char kUsbDeviceRoot[] = "/dev/bus/usb";

// Why `root` is no usable USB bus ("/dev/bus/usb is missing", "... is not
// a directory", "... cannot be read: Permission denied"); empty when it is
// one, with or without devices on it.
std::string UsbBusProblem(const std::string& root = kUsbDeviceRoot);

}  // namespace kd5510::usb_libusb
