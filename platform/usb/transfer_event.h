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

// What one transfer puts on the bus. Both of its events are built from it,
// by the two functions below and nowhere else.
struct BusTransfer {
  uint64_t id = 0;
  TransferType type = TransferType::Control;
  uint8_t endpoint = 0;                   // as in TransferEvent
  const UsbSetupPacket* setup = nullptr;  // control transfers
  const uint8_t* buffer = nullptr;        // the data stage's buffer
  uint32_t requested = 0;                 // bytes asked for (IN) or offered (OUT)
  uint8_t interval = 0;
};

// The submission: OUT data goes with it.
TransferEvent SubmissionEvent(const BusTransfer& transfer);
// The completion, with the device's answer (`result.length` no more than
// was requested): IN data that arrived goes with it.
TransferEvent CompletionEvent(const BusTransfer& transfer, usb_device::UsbResult result);

// Called for every event, on whichever thread produced it (a host
// controller thread, or the thread that submitted an IN transfer); it must
// be thread-safe and must not call back into the host controller.
using TransferObserver = std::function<void(const TransferEvent& event)>;

}  // namespace kd5510::usb
