/*
 * Turns each event in the life of a pending IN transfer into the step its caller takes next. An
 * event sets its own flag and reads those already set, so whichever of two racing events comes
 * second acts for both. With a completion before Submitted, DeviceCompleted reports nothing and
 * Submitted returns readyToFinish.
 */
#include "platform/usb/in_transfer.h"

namespace kd5510::usb {

using usb_device::UsbResult;
using usb_device::UsbStatus;

InStep InTransfer::Submitted(uint64_t deviceId) {
  device_id_ = deviceId;
  submitted_ = true;
  // The id may be stale by the time the caller cancels; the device ignores
  // a cancel of a finished transfer.
  InStep step;
  step.cancelInDevice = (cancel_wanted_ || removed_) && !device_done_;
  step.deviceId = deviceId;
  step.readyToFinish = device_done_;
  return step;
}

InStep InTransfer::DeviceCompleted(UsbResult result) {
  device_done_ = true;
  result_ = result;
  InStep step;
  step.readyToFinish = submitted_;
  return step;
}

InStep InTransfer::CancelRequested() {
  cancel_wanted_ = true;
  InStep step;
  step.cancelInDevice = submitted_ && !device_done_;
  step.deviceId = device_id_;
  return step;
}

InStep InTransfer::CancelRoutineFinished() {
  cancel_routine_done_ = true;
  InStep step;
  step.readyToFinish = parked_;
  parked_ = false;
  return step;
}

InStep InTransfer::DeviceRemoved() {
  removed_ = true;
  InStep step;
  step.cancelInDevice = submitted_ && !device_done_;
  step.deviceId = device_id_;
  return step;
}

UsbStatus InTransfer::ClientStatus() const {
  // A cancel the client asked for stays Cancelled even when the device has left too.
  if (result_.status == UsbStatus::Cancelled && removed_ && !cancel_wanted_) {
    return UsbStatus::DeviceGone;
  }
  return result_.status;
}

}  // namespace kd5510::usb
