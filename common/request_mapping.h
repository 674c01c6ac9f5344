// The control request mapping: a pure function from a request code and its
// buffers to what the driver must do on the chip's default pipe.
#pragma once

#include <cstdint>

#include "common/ntstatus.h"
#include "common/usb_setup_packet.h"

namespace kd5510 {

enum class RequestAction {
  None,             // no transfer; completes with `status` (success)
  Refused,          // no transfer; completes with `status`
  VendorTransfer,   // `setup` goes out through the vendor transfer
  ReadRegister32,   // through the 32-bit register read of `registerNumber`
  WriteRegister32,  // through the 32-bit register write of `registerNumber`, `value`
};

enum class TransferDirection { In, Out };

// Where the transfer's data comes from (OUT) or goes to (IN).
enum class DataPlace {
  None,
  LocalCell,          // a 4-byte cell: `value` for OUT, copied to output 0-3 for IN
  SystemBuffer,       // the system buffer from byte 0 (memory read)
  SystemBufferAtData  // the system buffer from MEMORY_DATA_OFFSET (memory write)
};

struct ControlRequestPlan {
  RequestAction action = RequestAction::Refused;
  NTSTATUS status = STATUS_INVALID_DEVICE_REQUEST;
  UsbSetupPacket setup{};
  TransferDirection direction = TransferDirection::In;
  DataPlace data = DataPlace::None;
  uint16_t registerNumber = 0;
  uint32_t value = 0;          // the 4 OUT bytes of a 4-byte write, as a LE word
  uint32_t bytesReturned = 0;  // on success
  // Memory requests: offset and length as they arrived, before the window
  // moves the offset (the write's debug line prints them).
  uint32_t memoryOffset = 0;
  uint32_t memoryLength = 0;
};

// Lengths are checked against the request's layout before any byte is read:
//   - an input buffer shorter than the layout, or an output buffer shorter
//     than the data the request returns: STATUS_BUFFER_TOO_SMALL;
//   - a memory length over MAX_MEMORY_TRANSFER: STATUS_INVALID_PARAMETER;
//   - an unknown code: STATUS_INVALID_DEVICE_REQUEST.
// `input` may be null when `inputLength` is 0.
ControlRequestPlan MapControlRequest(uint32_t ioControlCode, const uint8_t* input,
                                     uint32_t inputLength, uint32_t outputLength);

}  // namespace kd5510
