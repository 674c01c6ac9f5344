/*
 * Converts the 10-byte virtio-net header between raw bytes and a struct, field by field, so
 * neither alignment nor struct padding matters.
 */
#include "platform/tap/vnet_header.h"

namespace kd5510::tap {

namespace {

// Low byte first: 22 00 in hex reads as 34, the offset just past an Ethernet header and a 20-byte
// IPv4 header.
uint16_t LoadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

void StoreLe16(uint8_t* p, uint16_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

bool ParseVnetHeader(const uint8_t* bytes, size_t length, VnetHeader* header) {
  if (length < kVnetHeaderSize) return false;
  header->flags = bytes[0];
  header->gsoType = bytes[1];
  header->headerLength = LoadLe16(bytes + 2);
  header->gsoSize = LoadLe16(bytes + 4);
  header->csumStart = LoadLe16(bytes + 6);
  header->csumOffset = LoadLe16(bytes + 8);
  return true;
}

void WriteVnetHeader(const VnetHeader& header, uint8_t* bytes) {
  bytes[0] = header.flags;
  bytes[1] = header.gsoType;
  StoreLe16(bytes + 2, header.headerLength);
  StoreLe16(bytes + 4, header.gsoSize);
  StoreLe16(bytes + 6, header.csumStart);
  StoreLe16(bytes + 8, header.csumOffset);
}

}  // namespace kd5510::tap
