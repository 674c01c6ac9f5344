/*
 * Translates a device's transfer result for two audiences: an NTSTATUS and USBD_STATUS pair for
 * the driver, and a negative Linux errno value for the capture.
 */
#include "platform/usb/usb_status.h"

#include <cerrno>

namespace kd5510::usb {

UrbOutcome OutcomeOf(usb_device::UsbStatus status) {
  switch (status) {
    case usb_device::UsbStatus::Done:
      return {STATUS_SUCCESS, USBD_STATUS_SUCCESS};
    case usb_device::UsbStatus::Stall:
      // Shares its NTSTATUS with Failed; only the USBD_STATUS tells a stall apart.
      return {STATUS_UNSUCCESSFUL, USBD_STATUS_STALL_PID};
    case usb_device::UsbStatus::Cancelled:
      return {STATUS_CANCELLED, USBD_STATUS_CANCELED};
    case usb_device::UsbStatus::DeviceGone:
      return {kDeviceGoneStatus, USBD_STATUS_DEVICE_GONE};
    case usb_device::UsbStatus::Failed:
      return {STATUS_UNSUCCESSFUL, USBD_STATUS_DEV_NOT_RESPONDING};
  }
  // Reached only by a value outside the cases above, which is treated like Failed.
  return {STATUS_UNSUCCESSFUL, USBD_STATUS_DEV_NOT_RESPONDING};
}

int32_t CaptureStatusOf(usb_device::UsbStatus status) {
  switch (status) {
    case usb_device::UsbStatus::Done:
      return 0;
    case usb_device::UsbStatus::Stall:
      return -EPIPE;
    case usb_device::UsbStatus::Cancelled:
      return -ENOENT;
    case usb_device::UsbStatus::DeviceGone:
      return -ENODEV;
    case usb_device::UsbStatus::Failed:
      return -EPROTO;
  }
  return -EPROTO;
}

// Linux marks a URB still in flight this way.
int32_t CaptureSubmissionStatus() { return -EINPROGRESS; }

}  // namespace kd5510::usb
