// The transfer-level surface of a USB device, as a host controller sees it.
// The chip model and the tests' scripted devices implement it; the virtual
// host controller drives it.
#pragma once

#include <cstdint>
#include <functional>

#include "common/usb_setup_packet.h"

namespace kd5510::usb_device {

// Outcome of one transfer on the bus.
enum class UsbStatus {
  Done,        // transferred; `length` bytes moved
  Stall,       // the endpoint answered STALL
  DeviceGone,  // the device is no longer on the bus
  Cancelled,   // a pending IN transfer was cancelled by the host
  Failed,      // a real bus's transaction error: time-out, CRC, no handshake
};

struct UsbResult {
  UsbStatus status;
  uint32_t length;  // bytes moved in the data stage
};

// Called exactly once for every submitted IN transfer: with Done when data
// arrived (the buffer holds `length` bytes), with Cancelled after Cancel,
// with DeviceGone, or with Stall when the endpoint cannot serve it (device
// not configured, no such endpoint, more data than the buffer holds). It may
// run on any thread; after it returns the device never touches the buffer
// again.
using InCompletion = std::function<void(UsbResult)>;

class UsbDevice {
 public:
  virtual ~UsbDevice() = default;

  // A control transfer on the default pipe, answered synchronously. For an
  // IN request `data` receives up to wLength bytes; for OUT it holds wLength.
  virtual UsbResult Control(const UsbSetupPacket& setup, uint8_t* data) = 0;

  // A bulk OUT transfer, answered synchronously.
  virtual UsbResult BulkOut(uint8_t endpoint, const uint8_t* data, uint32_t length) = 0;

  // A bulk or interrupt IN transfer: it pends until the endpoint has data
  // (short completions end it), until Cancel, or until the device is gone.
  // Returns an id for Cancel.
  virtual uint64_t SubmitIn(uint8_t endpoint, uint8_t* buffer, uint32_t length,
                            InCompletion completion) = 0;

  // Completes the pending IN transfer `id` with Cancelled, unless it has
  // completed already. Returns true when this call completed it.
  virtual bool CancelIn(uint64_t id) = 0;

  // True when the device runs IN completions, other than those CancelIn
  // runs on its caller, on a thread of its own that holds none of its locks,
  // where the client's completion routines may run too. The host controller
  // then completes the client's IRP there instead of waking its bulk thread
  // for it: one thread hand-off fewer for every transfer received.
  virtual bool CompletesInOnAThreadOfItsOwn() const { return false; }
};

}  // namespace kd5510::usb_device
