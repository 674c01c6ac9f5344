/*
 * Computes the CRC that ends a wire frame and the IPv4, TCP and UDP checksums a send header asks
 * for. FillTransmitChecksums picks the IP version, whose helper sums the pseudo header and passes
 * that sum to FillTransport, which adds the segment and stores the result. Checksums must be
 * filled in before FinishWireFrame, since the CRC covers them.
 */
#include "sim/checksum.h"

#include <zlib.h>

#include <algorithm>

namespace kd5510::sim {

namespace {

constexpr size_t kEthernetHeader = 14;
constexpr size_t kIpv4MinHeader = 20;
constexpr size_t kIpv6Header = 40;
constexpr uint8_t kProtoTcp = 6;
constexpr uint8_t kProtoUdp = 17;
constexpr size_t kTcpChecksumField = 16;
constexpr size_t kUdpChecksumField = 6;

uint16_t Load16Be(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

void Store16Be(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

// Carries gather in the upper half of the sum until a later fold brings them down.
uint32_t AddWord(uint32_t sum, uint32_t word) { return sum + (word & 0xFFFF); }

// The transport checksum over [l4, l4 + l4Length) with a pseudo header sum
// already in `sum`. Leaves the frame alone when the field lies outside.
void FillTransport(std::vector<uint8_t>& frame, size_t l4, size_t l4Length, uint8_t proto,
                   uint32_t sum) {
  const size_t field = proto == kProtoTcp ? kTcpChecksumField : kUdpChecksumField;
  if (l4 + l4Length > frame.size() || field + 2 > l4Length) return;
  // The field lies inside the summed range, so its old content would otherwise end up in the
  // result.
  Store16Be(&frame[l4 + field], 0);
  sum = OnesComplementAdd(sum, &frame[l4], l4Length);
  uint16_t result = OnesComplementFinish(sum);
  // UDP sends an all-zero result as all ones; zero means "no checksum".
  if (proto == kProtoUdp && result == 0) result = 0xFFFF;
  Store16Be(&frame[l4 + field], result);
}

void FillIpv4(std::vector<uint8_t>& frame, uint8_t flags) {
  if (frame.size() < kEthernetHeader + kIpv4MinHeader) return;
  uint8_t* ip = &frame[kEthernetHeader];
  // The low four bits count 32-bit words: 0x45 gives 5 * 4 = 20 bytes.
  const size_t headerLength = static_cast<size_t>(ip[0] & 0x0F) * 4;
  if (headerLength < kIpv4MinHeader || kEthernetHeader + headerLength > frame.size()) return;
  Store16Be(ip + 10, 0);
  Store16Be(ip + 10, OnesComplementFinish(OnesComplementAdd(0, ip, headerLength)));

  // TCP wins when both transport flags are set; with neither, the header checksum above is the
  // whole job.
  const uint8_t proto = (flags & TX_CSUM_TCP) ? kProtoTcp : (flags & TX_CSUM_UDP) ? kProtoUdp : 0;
  if (proto == 0) return;
  const size_t totalLength = Load16Be(ip + 2);
  if (totalLength < headerLength) return;
  const size_t l4 = kEthernetHeader + headerLength;
  // The IP length keeps Ethernet padding out of the sum: in a 60-byte frame with total length 40
  // and a 20-byte header, min(20, 26) gives 20.
  const size_t l4Length = std::min(totalLength - headerLength, frame.size() - l4);
  uint32_t sum = OnesComplementAdd(0, ip + 12, 8);  // source and destination
  sum = AddWord(sum, proto);
  sum = AddWord(sum, static_cast<uint32_t>(l4Length));
  FillTransport(frame, l4, l4Length, proto, sum);
}

void FillIpv6(std::vector<uint8_t>& frame, uint8_t flags, uint32_t l4Offset) {
  const uint8_t proto = (flags & TX_CSUM_TCP) ? kProtoTcp : (flags & TX_CSUM_UDP) ? kProtoUdp : 0;
  if (proto == 0 || frame.size() < kEthernetHeader + kIpv6Header) return;
  const size_t fixedEnd = kEthernetHeader + kIpv6Header;
  // The offset counts from the start of the frame, so the default is 14 + 40 = 54.
  const size_t l4 = l4Offset == 0 ? fixedEnd : l4Offset;
  if (l4 < fixedEnd || l4 > frame.size()) return;
  const uint8_t* ip = &frame[kEthernetHeader];
  const size_t payloadLength = Load16Be(ip + 4);
  // The payload length includes extension headers, which the transport checksum leaves out: an
  // offset of 62 takes 8 bytes off it.
  const size_t extensions = l4 - fixedEnd;
  if (payloadLength < extensions) return;
  const size_t l4Length = std::min(payloadLength - extensions, frame.size() - l4);
  uint32_t sum = OnesComplementAdd(0, ip + 8, 32);  // source and destination
  // The pseudo header's length has 32 bits, and AddWord keeps 16, so it goes in as two halves.
  sum = AddWord(sum, static_cast<uint32_t>(l4Length >> 16));
  sum = AddWord(sum, static_cast<uint32_t>(l4Length));
  sum = AddWord(sum, proto);
  FillTransport(frame, l4, l4Length, proto, sum);
}

}  // namespace

uint32_t FrameCrc(const uint8_t* data, size_t length) {
  uLong crc = crc32(0L, Z_NULL, 0);
  while (length > 0) {
    // zlib takes the length as a uInt, so a longer buffer goes through in pieces of 1 GiB with the
    // CRC carried from one to the next.
    const uInt chunk = static_cast<uInt>(std::min<size_t>(length, 1u << 30));
    crc = crc32(crc, data, chunk);
    data += chunk;
    length -= chunk;
  }
  return static_cast<uint32_t>(crc);
}

void AppendFcs(std::vector<uint8_t>& frame) {
  const uint32_t fcs = FrameCrc(frame.data(), frame.size());
  for (int i = 0; i < 4; ++i) frame.push_back(static_cast<uint8_t>(fcs >> (8 * i)));
}

void FinishWireFrame(std::vector<uint8_t>& frame) {
  constexpr size_t kMinimumFrame = 60;
  // A 42-byte frame grows to 60 here and to 64 with its check sequence; the padding must come
  // first so that the CRC covers it.
  if (frame.size() < kMinimumFrame) frame.resize(kMinimumFrame, 0);
  AppendFcs(frame);
}

bool FcsValid(const std::vector<uint8_t>& frame) {
  if (frame.size() < 4) return false;
  const size_t body = frame.size() - 4;
  const uint32_t fcs = FrameCrc(frame.data(), body);
  for (int i = 0; i < 4; ++i) {
    if (frame[body + i] != static_cast<uint8_t>(fcs >> (8 * i))) return false;
  }
  return true;
}

// Calls can be chained through `sum`, but only the last may have an odd length, because the next
// call starts on a new word.
uint32_t OnesComplementAdd(uint32_t sum, const uint8_t* data, size_t length) {
  size_t i = 0;
  for (; i + 1 < length; i += 2) {
    sum += Load16Be(data + i);
    // Folding at each step keeps a long buffer from overflowing 32 bits: 0xFFFF + 0x0001 = 0x10000
    // becomes 0x0001.
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  if (i < length) {
    sum += static_cast<uint32_t>(data[i]) << 8;
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  return sum;
}

// One fold can carry again, hence the loop: 0xFFFFFFFF becomes 0x1FFFE, then 0xFFFF, and the
// result is 0.
uint16_t OnesComplementFinish(uint32_t sum) {
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

void FillTransmitChecksums(std::vector<uint8_t>& frame, uint8_t flags, uint32_t ipv6L4Offset) {
  // IPv4 wins when both version flags are set; a TCP or UDP flag without a version flag changes
  // nothing.
  if (flags & TX_CSUM_IPV4) {
    FillIpv4(frame, flags);
  } else if (flags & TX_CSUM_IPV6) {
    FillIpv6(frame, flags, ipv6L4Offset);
  }
}

}  // namespace kd5510::sim
