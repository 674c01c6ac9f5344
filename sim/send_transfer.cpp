/*
 * Splits a send transfer into frames and turns each into its wire bytes. ParseSendTransfer checks
 * a header before PrepareSendFrame reads the frame behind it, and frames found ahead of a
 * malformed one stay in the result.
 */
#include "sim/send_transfer.h"

#include "common/byte_order.h"
#include "sim/checksum.h"

namespace kd5510::sim {

namespace {

constexpr size_t kAddressBytes = 12;
constexpr uint8_t kTagProtocolHigh = 0x81;
constexpr uint8_t kTagProtocolLow = 0x00;

}  // namespace

std::vector<uint8_t> PrepareSendFrame(const uint8_t* header, const uint8_t* frame, uint32_t length) {
  std::vector<uint8_t> wire(frame, frame + length);
  // Byte 6 bits 1-7 give where the transport header starts in an IPv6 frame.
  FillTransmitChecksums(wire, header[7], header[6] >> 1);
  // The tag goes in after the checksums because it moves everything behind the addresses by 4
  // bytes, including the transport header.
  if ((header[6] & SEND_INSERT_VLAN) && wire.size() >= kAddressBytes) {
    const uint8_t tag[4] = {kTagProtocolHigh, kTagProtocolLow, static_cast<uint8_t>(header[4] & 0x0F),
                            header[5]};
    wire.insert(wire.begin() + kAddressBytes, tag, tag + 4);
  }
  FinishWireFrame(wire);
  return wire;
}

SendTransfer ParseSendTransfer(const uint8_t* data, uint32_t length) {
  SendTransfer result;
  uint32_t position = 0;
  while (position < length) {
    if (length - position < SEND_HEADER_SIZE) {
      result.malformed = true;
      break;
    }
    const uint8_t* header = data + position;
    const uint32_t n = kd5510::LoadLe16(header);
    // The subtraction cannot wrap, since a whole header is known to remain.
    if (n == 0 || n > SEND_MAX_FRAME || header[2] != 0x00 || header[3] != SEND_HEADER_BYTE3 ||
        length - position - SEND_HEADER_SIZE < n) {
      result.malformed = true;
      break;
    }
    result.frames.push_back(PrepareSendFrame(header, header + SEND_HEADER_SIZE, n));
    position += SEND_HEADER_SIZE + n;
    // A 61-byte frame at position 0 ends at 69, so the next header is at 72. After an unpadded
    // last frame this may pass length, which ends the loop.
    position = (position + 3) & ~3u;
  }
  return result;
}

}  // namespace kd5510::sim
