// One transfer on the virtual bus, as the host controller reports it to the
// capture and to an observer: a submission when it goes to the device and a
// completion when the device has answered.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/usb_device/usb_device.h"

namespace kd5510::usb {

// The values are the capture format's transfer-type codes.
enum class TransferType : uint8_t {
  Isochronous = 0,
  Interrupt = 1,
  Control = 2,
  Bulk = 3,
};

enum class TransferStage : uint8_t { Submission, Completion };

struct TransferEvent {
  TransferStage stage = TransferStage::Submission;
  uint64_t id = 0;  // the same for both stages of one transfer
  TransferType type = TransferType::Control;
  // Endpoint address; 0x80 set for IN (a control transfer: the direction of
  // its data stage).
  uint8_t endpoint = 0;
  bool hasSetup = false;  // control transfers
  UsbSetupPacket setup{};
  uint32_t requested = 0;  // bytes asked for (IN) or offered (OUT)
  // Completion only.
  usb_device::UsbStatus status = usb_device::UsbStatus::Done;
  uint32_t actual = 0;  // bytes moved
  // OUT data on the submission, IN data on the completion; valid only during
  // the call.
  const uint8_t* data = nullptr;
  uint32_t dataLength = 0;
  uint8_t interval = 0;  // interrupt endpoints: bInterval

  bool In() const { return (endpoint & 0x80) != 0; }
};

// Called for every event, on whichever thread produced it (a host
// controller thread, or the thread that submitted an IN transfer); it must
// be thread-safe and must not call back into the host controller.
using TransferObserver = std::function<void(const TransferEvent& event)>;

}  // namespace kd5510::usb
