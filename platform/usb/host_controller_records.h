// The host controller's own records: the pipes it hands out and one record
// per IRP it holds. Only the controller's sources include this.
#pragma once

#include <algorithm>

#include "platform/usb/host_controller.h"
#include "platform/usb/in_transfer.h"

namespace kd5510::usb {

struct UsbHostController::Pipe {
  UCHAR address = 0;
  USBD_PIPE_TYPE type = UsbdPipeTypeControl;
  USHORT maximumPacketSize = 0;
  UCHAR interval = 0;
  bool current = false;  // false once a later selection replaced it
};

struct UsbHostController::InterfaceToken {
  UCHAR number = 0;
  UCHAR alternateSetting = 0;
};

// One IRP, from dispatch to completion. Fields marked (mutex) are read and
// written with the controller's mutex held while other threads can see the
// record.
struct UsbHostController::Transfer {
  PIRP irp = nullptr;
  PURB urb = nullptr;         // null when the IRP carried none
  bool urbChecked = false;    // Hdr.Length covers the function's fields
  Work work = Work::Finished;
  NTSTATUS status = STATUS_PENDING;
  USBD_STATUS usbdStatus = USBD_STATUS_PENDING;
  uint32_t actual = 0;  // bytes moved, reported in TransferBufferLength

  // What goes on the bus.
  ControlRequest control;  // vendor, descriptor and feature requests
  TransferType type = TransferType::Bulk;
  uint8_t endpoint = 0;
  uint8_t interval = 0;
  uint8_t* buffer = nullptr;
  uint32_t length = 0;
  uint64_t id = 0;  // the capture's transfer id

  // IN transfers pending in the device (mutex).
  InTransfer in;
};

// How deep this thread is in calls into a device. A completion the device
// runs from inside one runs on a thread that may hold locks of its own (a
// cancel routine, a removal), so it is never completed there.
inline thread_local int t_device_calls = 0;

class InDeviceCall {
 public:
  InDeviceCall() { ++t_device_calls; }
  ~InDeviceCall() { --t_device_calls; }
  InDeviceCall(const InDeviceCall&) = delete;
  InDeviceCall& operator=(const InDeviceCall&) = delete;
};

template <typename T>
void EraseValue(T* container, typename T::value_type value) {
  container->erase(std::remove(container->begin(), container->end(), value), container->end());
}

}  // namespace kd5510::usb
