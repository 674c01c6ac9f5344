// The bulk OUT side of the MAC: a send transfer holds 8-byte send headers,
// each followed by its frame, every header on a 4-byte boundary.
#pragma once

#include <cstdint>
#include <vector>

namespace kd5510::sim {

constexpr uint32_t SEND_HEADER_SIZE = 8;
constexpr uint32_t SEND_MAX_FRAME = 1514;
constexpr uint8_t SEND_HEADER_BYTE3 = 0xC0;
constexpr uint8_t SEND_INSERT_VLAN = 0x01;  // byte 6 bit 0

struct SendTransfer {
  // The frames as they go on the wire: checksums filled in, VLAN tag
  // inserted, padded to 60 bytes, check sequence appended.
  std::vector<std::vector<uint8_t>> frames;
  // The transfer held something that is not a send header and its frame
  // (zero or oversize length, a frame past the end, trailing bytes); the
  // rest of the transfer from there on was dropped.
  bool malformed = false;
};

SendTransfer ParseSendTransfer(const uint8_t* data, uint32_t length);

// One frame of a send header (8 bytes) and its frame bytes, made ready for
// the wire.
std::vector<uint8_t> PrepareSendFrame(const uint8_t* header, const uint8_t* frame, uint32_t length);

}  // namespace kd5510::sim
