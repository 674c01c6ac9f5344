/*
 * Translates a device-control code and its raw little-endian input into a ControlRequestPlan
 * without touching the chip. MapControlRequest picks a helper by code; the helper checks lengths,
 * decodes the fields and fills in the setup packet, the place of the data and the byte count, or
 * returns a refusal. The checks must stay ahead of the decoding, since the loads are given no
 * length. A plan starts out as a refusal, so a success path has to set both action and status.
 */
#include "common/request_mapping.h"

#include "common/byte_order.h"
#include "common/chip_access.h"
#include "common/control_codes.h"

namespace kd5510 {

namespace {

ControlRequestPlan Refuse(NTSTATUS status) {
  ControlRequestPlan plan;
  plan.action = RequestAction::Refused;
  plan.status = status;
  return plan;
}

// Splits the address over two 16-bit fields, low half in wValue and high half in wIndex:
// 0x40000034 becomes wValue 0x0034 and wIndex 0x4000.
UsbSetupPacket AddressedSetup(uint8_t requestType, uint8_t request, uint32_t address) {
  return UsbSetupPacket{requestType, request, static_cast<uint16_t>(address & 0xFFFF),
                        static_cast<uint16_t>(address >> 16), REGISTER_VALUE_SIZE};
}

// A 4-byte read of a 32-bit address (vendor register or efuse word).
ControlRequestPlan AddressedRead(uint8_t request, const uint8_t* input, uint32_t inputLength,
                                 uint32_t outputLength) {
  // Input beyond the four address bytes is accepted and ignored, as is output room beyond the four
  // bytes returned.
  if (inputLength < ADDRESS_FIELD_SIZE || outputLength < REGISTER_VALUE_SIZE) {
    return Refuse(STATUS_BUFFER_TOO_SMALL);
  }
  ControlRequestPlan plan;
  plan.action = RequestAction::VendorTransfer;
  plan.status = STATUS_SUCCESS;
  plan.setup = AddressedSetup(VENDOR_REQUEST_IN, request, LoadLe32(input));
  plan.direction = TransferDirection::In;
  plan.data = DataPlace::LocalCell;
  plan.bytesReturned = REGISTER_VALUE_SIZE;
  return plan;
}

// A 4-byte write to a 32-bit address; the data is input bytes 4-7.
ControlRequestPlan AddressedWrite(uint8_t request, const uint8_t* input, uint32_t inputLength) {
  // Needs eight bytes, address then value. bytesReturned keeps its default of 0, because a write
  // hands nothing back.
  if (inputLength < VALUE_FIELD_OFFSET + REGISTER_VALUE_SIZE) {
    return Refuse(STATUS_BUFFER_TOO_SMALL);
  }
  ControlRequestPlan plan;
  plan.action = RequestAction::VendorTransfer;
  plan.status = STATUS_SUCCESS;
  plan.setup = AddressedSetup(VENDOR_REQUEST_OUT, request, LoadLe32(input));
  plan.direction = TransferDirection::Out;
  plan.data = DataPlace::LocalCell;
  plan.value = LoadLe32(input + VALUE_FIELD_OFFSET);
  return plan;
}

ControlRequestPlan ReadMemory(const uint8_t* input, uint32_t inputLength, uint32_t outputLength) {
  if (inputLength < MEMORY_HEADER_SIZE) return Refuse(STATUS_BUFFER_TOO_SMALL);
  const uint32_t offset = LoadLe32(input);
  const uint32_t length = LoadLe32(input + 4);
  // Checked before the cast to the 16-bit wLength, which would turn 0x10000 into 0. A length of 0
  // passes and plans a transfer without data.
  if (length > MAX_MEMORY_TRANSFER) return Refuse(STATUS_INVALID_PARAMETER);
  if (outputLength < length) return Refuse(STATUS_BUFFER_TOO_SMALL);

  ControlRequestPlan plan;
  plan.action = RequestAction::VendorTransfer;
  plan.status = STATUS_SUCCESS;
  // The subtraction may wrap, and the cast keeps its low 16 bits: offset 0 gives 0xC800, the start
  // of the read window, and offset 0x1FF gives 0xC9FF, its last byte.
  plan.setup = UsbSetupPacket{VENDOR_REQUEST_IN, REQ_REGISTER,
                              static_cast<uint16_t>(offset - READ_WINDOW_OFFSET_BIAS),
                              REGISTER_INDEX_READ, static_cast<uint16_t>(length)};
  plan.direction = TransferDirection::In;
  plan.data = DataPlace::SystemBuffer;
  plan.bytesReturned = length;
  plan.memoryOffset = offset;
  plan.memoryLength = length;
  return plan;
}

ControlRequestPlan WriteMemory(const uint8_t* input, uint32_t inputLength) {
  if (inputLength < MEMORY_HEADER_SIZE) return Refuse(STATUS_BUFFER_TOO_SMALL);
  const uint32_t offset = LoadLe32(input);
  const uint32_t length = LoadLe32(input + 4);
  if (length > MAX_MEMORY_TRANSFER) return Refuse(STATUS_INVALID_PARAMETER);
  // The header check above keeps this subtraction from wrapping. An input of 520 bytes leaves 512
  // for data, so a length of 513 is refused; surplus input is accepted.
  if (inputLength - MEMORY_DATA_OFFSET < length) return Refuse(STATUS_BUFFER_TOO_SMALL);

  ControlRequestPlan plan;
  plan.action = RequestAction::VendorTransfer;
  plan.status = STATUS_SUCCESS;
  // Offset 0x10 becomes wValue 0x6010. wLength counts the data alone, without the 8-byte header in
  // front of it.
  plan.setup = UsbSetupPacket{VENDOR_REQUEST_OUT, REQ_REGISTER,
                              static_cast<uint16_t>(offset + WRITE_WINDOW_BASE),
                              REGISTER_INDEX_WRITE, static_cast<uint16_t>(length)};
  plan.direction = TransferDirection::Out;
  plan.data = DataPlace::SystemBufferAtData;
  plan.memoryOffset = offset;
  plan.memoryLength = length;
  return plan;
}

ControlRequestPlan ReadRegister(const uint8_t* input, uint32_t inputLength, uint32_t outputLength) {
  // Only bytes 0-1 name the register; 2-3 are ignored and need not be sent.
  if (inputLength < 2 || outputLength < REGISTER_VALUE_SIZE) return Refuse(STATUS_BUFFER_TOO_SMALL);
  ControlRequestPlan plan;
  plan.action = RequestAction::ReadRegister32;
  plan.status = STATUS_SUCCESS;
  plan.registerNumber = LoadLe16(input);
  // Describes the same access as registerNumber does, so the two must stay in step if either
  // changes.
  plan.setup = UsbSetupPacket{VENDOR_REQUEST_IN, REQ_REGISTER, plan.registerNumber,
                              REGISTER_INDEX_READ, REGISTER_VALUE_SIZE};
  plan.direction = TransferDirection::In;
  plan.data = DataPlace::LocalCell;
  plan.bytesReturned = REGISTER_VALUE_SIZE;
  return plan;
}

// Unlike the read, this needs all eight bytes, because the value sits in bytes 4-7; bytes 2-3 must
// be present but are not looked at.
ControlRequestPlan WriteRegister(const uint8_t* input, uint32_t inputLength) {
  if (inputLength < VALUE_FIELD_OFFSET + REGISTER_VALUE_SIZE) return Refuse(STATUS_BUFFER_TOO_SMALL);
  ControlRequestPlan plan;
  plan.action = RequestAction::WriteRegister32;
  plan.status = STATUS_SUCCESS;
  plan.registerNumber = LoadLe16(input);
  plan.value = LoadLe32(input + VALUE_FIELD_OFFSET);
  plan.setup = UsbSetupPacket{VENDOR_REQUEST_OUT, REQ_REGISTER, plan.registerNumber,
                              REGISTER_INDEX_WRITE, REGISTER_VALUE_SIZE};
  plan.direction = TransferDirection::Out;
  plan.data = DataPlace::LocalCell;
  return plan;
}

}  // namespace

ControlRequestPlan MapControlRequest(uint32_t ioControlCode, const uint8_t* input,
                                     uint32_t inputLength, uint32_t outputLength) {
  // A null input with a nonzero length is treated as empty, so the helpers' length checks refuse
  // it before any load dereferences the pointer.
  if (input == nullptr) inputLength = 0;
  switch (ioControlCode) {
    // Looks at neither buffer, so a probe succeeds even with both empty.
    case IOCTL_PROBE: {
      ControlRequestPlan plan;
      plan.action = RequestAction::None;
      plan.status = STATUS_SUCCESS;
      return plan;
    }
    case IOCTL_READ_VENDOR_REG:
      return AddressedRead(REQ_VENDOR_READ, input, inputLength, outputLength);
    case IOCTL_WRITE_VENDOR_REG:
      return AddressedWrite(REQ_VENDOR_WRITE, input, inputLength);
    case IOCTL_READ_EFUSE:
      return AddressedRead(REQ_EFUSE, input, inputLength, outputLength);
    case IOCTL_WRITE_EFUSE:
      return AddressedWrite(REQ_EFUSE, input, inputLength);
    case IOCTL_READ_MEMORY:
      return ReadMemory(input, inputLength, outputLength);
    case IOCTL_WRITE_MEMORY:
      return WriteMemory(input, inputLength);
    case IOCTL_READ_REG32:
      return ReadRegister(input, inputLength, outputLength);
    case IOCTL_WRITE_REG32:
      return WriteRegister(input, inputLength);
    default:
      return Refuse(STATUS_INVALID_DEVICE_REQUEST);
  }
}

}  // namespace kd5510
