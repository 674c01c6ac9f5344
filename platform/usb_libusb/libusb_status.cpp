/*
 * Translates libusb's two sets of codes, the status of a finished transfer and the return value of
 * a call, into one set of bus outcomes.
 */
#include "platform/usb_libusb/libusb_status.h"

namespace kd5510::usb_libusb {

using usb_device::UsbStatus;

UsbStatus StatusOfTransfer(libusb_transfer_status status) {
  switch (status) {
    case LIBUSB_TRANSFER_COMPLETED:
      return UsbStatus::Done;
    case LIBUSB_TRANSFER_STALL:
    case LIBUSB_TRANSFER_OVERFLOW:
      return UsbStatus::Stall;
    case LIBUSB_TRANSFER_CANCELLED:
      return UsbStatus::Cancelled;
    case LIBUSB_TRANSFER_NO_DEVICE:
      return UsbStatus::DeviceGone;
    case LIBUSB_TRANSFER_ERROR:
    case LIBUSB_TRANSFER_TIMED_OUT:
      return UsbStatus::Failed;
  }
  // Reached only by a value outside the enumeration; without a default case a compiler can point
  // out an unhandled enumerator.
  return UsbStatus::Failed;
}

UsbStatus StatusOfError(int error) {
  switch (error) {
    case LIBUSB_SUCCESS:
      return UsbStatus::Done;
    case LIBUSB_ERROR_PIPE:
    case LIBUSB_ERROR_OVERFLOW:
      return UsbStatus::Stall;
    case LIBUSB_ERROR_NO_DEVICE:
      return UsbStatus::DeviceGone;
    case LIBUSB_ERROR_INTERRUPTED:
      return UsbStatus::Cancelled;
    // A busy interface or a refused access ends up here, for example.
    default:
      return UsbStatus::Failed;
  }
}

}  // namespace kd5510::usb_libusb
