// One IN transfer pending in the device, and the race that ends it. Four
// events move it on, in any order and from any thread: SubmitIn returns
// (the device's id becomes known), the device completes the transfer, the
// IRP's cancel routine runs, and the device is surprise-removed. Once the
// transfer is ready, the completer must not complete the IRP while the
// cancel routine may still touch the record. Each call says what the
// caller does next. The class takes no lock: the host controller calls it
// with its own mutex held, and a test can play the events in any order on
// one thread.
#pragma once

#include <cstdint>

#include "platform/usb_device/usb_device.h"

namespace kd5510::usb {

// What the caller does after an event, once it has let go of its lock.
struct InStep {
  bool cancelInDevice = false;  // call the device's CancelIn(deviceId)
  uint64_t deviceId = 0;
  bool readyToFinish = false;  // hand the transfer to the completer
};

class InTransfer {
 public:
  // SubmitIn returned the device's id for the transfer.
  InStep Submitted(uint64_t deviceId);
  // The device completed the transfer; it may do so before SubmitIn returns.
  InStep DeviceCompleted(usb_device::UsbResult result);
  // IoCancelIrp reached the cancel routine.
  InStep CancelRequested();
  // The cancel routine is done with the record.
  InStep CancelRoutineFinished();
  // The device left the bus while the transfer was pending.
  InStep DeviceRemoved();

  // The completer's turn, once the transfer was ready. On the first turn
  // `takeCancelRoutine` is called: it removes the IRP's cancel routine and
  // returns false when IoCancelIrp had taken it already. Returns false while
  // that routine has yet to finish; CancelRoutineFinished then makes the
  // transfer ready again.
  template <typename TakeCancelRoutine>
  bool Finish(TakeCancelRoutine takeCancelRoutine) {
    if (!cancel_checked_) {
      cancel_checked_ = true;
      cancel_owed_ = !takeCancelRoutine();
    }
    if (cancel_owed_ && !cancel_routine_done_) {
      parked_ = true;
      return false;
    }
    return true;
  }

  // What the device answered, as the capture shows it.
  const usb_device::UsbResult& DeviceResult() const { return result_; }
  // What the client is told: a cancel that only the removal asked for ends
  // the transfer as DeviceGone.
  usb_device::UsbStatus ClientStatus() const;

 private:
  uint64_t device_id_ = 0;
  bool submitted_ = false;    // device_id_ is valid
  bool device_done_ = false;  // the device's completion has come
  usb_device::UsbResult result_{usb_device::UsbStatus::Done, 0};
  bool cancel_wanted_ = false;  // IoCancelIrp reached the cancel routine
  bool removed_ = false;        // the device left the bus meanwhile
  bool cancel_checked_ = false;       // the completer took the cancel routine away or found it gone
  bool cancel_owed_ = false;          // ... gone: IoCancelIrp had it
  bool cancel_routine_done_ = false;
  bool parked_ = false;  // the completer waits for the cancel routine
};

}  // namespace kd5510::usb
