// The virtio-net header a TAP device opened with IFF_VNET_HDR puts in front
// of every frame, in both directions: whether the frame's transport
// checksum is left to the device (and where it goes), or was found good.
// Pure: no system calls. The layout is the kernel's, in the host's byte
// order (little-endian on every machine the host runs on).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kd5510::tap {

constexpr size_t kVnetHeaderSize = 10;

// flags
constexpr uint8_t kVnetNeedsChecksum = 0x01;  // fill in the checksum at csumStart + csumOffset
constexpr uint8_t kVnetDataValid = 0x02;      // the checksums were checked and are good
// gsoType
constexpr uint8_t kVnetGsoNone = 0x00;

struct VnetHeader {
  uint8_t flags = 0;
  uint8_t gsoType = kVnetGsoNone;
  uint16_t headerLength = 0;
  uint16_t gsoSize = 0;
  uint16_t csumStart = 0;   // from the start of the frame
  uint16_t csumOffset = 0;  // from csumStart to the checksum field
};

// False when fewer than kVnetHeaderSize bytes are given.
bool ParseVnetHeader(const uint8_t* bytes, size_t length, VnetHeader* header);
void WriteVnetHeader(const VnetHeader& header, uint8_t* bytes);

}  // namespace kd5510::tap
