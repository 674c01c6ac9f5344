#include "platform/usb/usb_status.h"

#include <cerrno>

namespace kd5510::usb {

UrbOutcome OutcomeOf(sim::UsbStatus status) {
  switch (status) {
    case sim::UsbStatus::Done:
      return {STATUS_SUCCESS, USBD_STATUS_SUCCESS};
    case sim::UsbStatus::Stall:
      return {STATUS_UNSUCCESSFUL, USBD_STATUS_STALL_PID};
    case sim::UsbStatus::Cancelled:
      return {STATUS_CANCELLED, USBD_STATUS_CANCELED};
    case sim::UsbStatus::DeviceGone:
      return {kDeviceGoneStatus, USBD_STATUS_DEVICE_GONE};
  }
  return {STATUS_UNSUCCESSFUL, USBD_STATUS_DEV_NOT_RESPONDING};
}

int32_t CaptureStatusOf(sim::UsbStatus status) {
  switch (status) {
    case sim::UsbStatus::Done:
      return 0;
    case sim::UsbStatus::Stall:
      return -EPIPE;
    case sim::UsbStatus::Cancelled:
      return -ENOENT;
    case sim::UsbStatus::DeviceGone:
      return -ENODEV;
  }
  return -EPROTO;
}

int32_t CaptureSubmissionStatus() { return -EINPROGRESS; }

}  // namespace kd5510::usb
