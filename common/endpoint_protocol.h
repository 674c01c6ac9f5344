// The wire form of a control endpoint: one request message per device-control
// call, one reply message back. The tool's handle layer and the driver host
// both speak it, so the sizes and the header layouts are named here once.
//
//   request: IoControlCode, InputBufferLength, OutputBufferLength (three
//            little-endian u32), then exactly InputBufferLength input bytes;
//   reply:   NTSTATUS, Information (two little-endian u32), then, for a
//            success status, min(Information, OutputBufferLength) bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/byte_order.h"
#include "common/ntstatus.h"

namespace kd5510 {

constexpr size_t ENDPOINT_REQUEST_HEADER_SIZE = 12;
constexpr size_t ENDPOINT_REPLY_HEADER_SIZE = 8;

// Largest input or output buffer a request may name.
constexpr uint32_t MAX_ENDPOINT_BUFFER_LENGTH = 65536 + 8;

// Largest well-formed messages in each direction.
constexpr size_t MAX_ENDPOINT_REQUEST_SIZE =
    ENDPOINT_REQUEST_HEADER_SIZE + MAX_ENDPOINT_BUFFER_LENGTH;
constexpr size_t MAX_ENDPOINT_REPLY_SIZE = ENDPOINT_REPLY_HEADER_SIZE + MAX_ENDPOINT_BUFFER_LENGTH;

struct EndpointRequestHeader {
  uint32_t ioControlCode;
  uint32_t inputBufferLength;
  uint32_t outputBufferLength;
};

inline void EncodeRequestHeader(const EndpointRequestHeader& header,
                                uint8_t (&bytes)[ENDPOINT_REQUEST_HEADER_SIZE]) {
  StoreLe32(bytes, header.ioControlCode);
  StoreLe32(bytes + 4, header.inputBufferLength);
  StoreLe32(bytes + 8, header.outputBufferLength);
}

// Checks a whole received request message: true when its header is complete,
// both lengths are within the limit and exactly InputBufferLength bytes
// follow. Anything else is malformed and must not reach a device.
inline bool DecodeRequestMessage(const uint8_t* message, size_t size,
                                 EndpointRequestHeader* header) {
  if (size < ENDPOINT_REQUEST_HEADER_SIZE) return false;
  header->ioControlCode = LoadLe32(message);
  header->inputBufferLength = LoadLe32(message + 4);
  header->outputBufferLength = LoadLe32(message + 8);
  if (header->inputBufferLength > MAX_ENDPOINT_BUFFER_LENGTH ||
      header->outputBufferLength > MAX_ENDPOINT_BUFFER_LENGTH) {
    return false;
  }
  return size - ENDPOINT_REQUEST_HEADER_SIZE == header->inputBufferLength;
}

inline void EncodeReplyHeader(NTSTATUS status, uint32_t information,
                              uint8_t (&bytes)[ENDPOINT_REPLY_HEADER_SIZE]) {
  StoreLe32(bytes, static_cast<uint32_t>(status));
  StoreLe32(bytes + 4, information);
}

}  // namespace kd5510
