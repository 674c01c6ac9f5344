// How the outcome of a transfer on the bus is reported to the client: the
// IRP's NTSTATUS, the URB's USBD_STATUS, and the errno the capture records.
//
//   bus outcome     NTSTATUS                      USBD_STATUS                  capture
//   Done            STATUS_SUCCESS                USBD_STATUS_SUCCESS          0
//   Stall           STATUS_UNSUCCESSFUL           USBD_STATUS_STALL_PID        -EPIPE
//   Cancelled       STATUS_CANCELLED              USBD_STATUS_CANCELED         -ENOENT
//   DeviceGone      STATUS_DEVICE_NOT_CONNECTED   USBD_STATUS_DEVICE_GONE      -ENODEV
//   Failed          STATUS_UNSUCCESSFUL           USBD_STATUS_DEV_NOT_RESPONDING  -EPROTO
//
// A surprise removal reports every transfer it ends, and every one
// submitted after it, as DeviceGone.
#pragma once

#include <cstdint>

#include "platform/usb/urb.h"
#include "platform/usb_device/usb_device.h"

namespace kd5510::usb {

constexpr NTSTATUS kDeviceGoneStatus = STATUS_DEVICE_NOT_CONNECTED;

struct UrbOutcome {
  NTSTATUS status;
  USBD_STATUS usbdStatus;
};

UrbOutcome OutcomeOf(usb_device::UsbStatus status);
// The capture's status field: 0 or a negative errno.
int32_t CaptureStatusOf(usb_device::UsbStatus status);
// A submission's status field (the transfer is in progress).
int32_t CaptureSubmissionStatus();

}  // namespace kd5510::usb
