// How libusb's outcomes read as the outcomes of a transfer on the bus, the
// same ones the virtual devices report. Pure functions.
//
//   libusb                                     bus outcome
//   completed                                  Done
//   stall (LIBUSB_ERROR_PIPE)                  Stall
//   overflow (more data than the buffer held)  Stall, as the chip model does
//   cancelled                                  Cancelled
//   no device (LIBUSB_ERROR_NO_DEVICE)         DeviceGone
//   time-out, I/O error, anything else         Failed
#pragma once

#include <libusb.h>

#include "platform/usb_device/usb_device.h"

namespace kd5510::usb_libusb {

usb_device::UsbStatus StatusOfTransfer(libusb_transfer_status status);
// A negative libusb_error returned by a call.
usb_device::UsbStatus StatusOfError(int error);

}  // namespace kd5510::usb_libusb
