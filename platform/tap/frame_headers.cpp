/*
 * Reads the EtherType and then a few fixed IP header fields, each only after a length check that
 * covers it. A frame that fails a check returns the defaults, with `ip` None.
 */
#include "platform/tap/frame_headers.h"

namespace kd5510::tap {

namespace {

constexpr uint16_t kEthertypeIpv4 = 0x0800;
constexpr uint16_t kEthertypeIpv6 = 0x86DD;
constexpr size_t kIpv4MinHeader = 20;
constexpr size_t kIpv6Header = 40;

}  // namespace

FrameHeaders ReadFrameHeaders(const uint8_t* frame, size_t length) {
  FrameHeaders headers;
  if (length < kEthernetHeaderSize) return headers;
  const uint16_t type = static_cast<uint16_t>((frame[12] << 8) | frame[13]);
  const uint8_t* ip = frame + kEthernetHeaderSize;
  const size_t ipLength = length - kEthernetHeaderSize;
  if (type == kEthertypeIpv4 && ipLength >= kIpv4MinHeader && (ip[0] >> 4) == 4) {
    // The low four bits count 32-bit words: 5 means 20 bytes, while 6 means 24, so options are
    // present and plainIpHeader stays false.
    const size_t headerLength = static_cast<size_t>(ip[0] & 0x0F) * 4;
    if (headerLength < kIpv4MinHeader || headerLength > ipLength) return headers;
    headers.ip = IpVersion::V4;
    headers.protocol = ip[9];
    headers.transportOffset = kEthernetHeaderSize + headerLength;
    headers.plainIpHeader = headerLength == kIpv4MinHeader;
  } else if (type == kEthertypeIpv6 && ipLength >= kIpv6Header && (ip[0] >> 4) == 6) {
    headers.ip = IpVersion::V6;
    headers.protocol = ip[6];
    headers.transportOffset = kEthernetHeaderSize + kIpv6Header;
    // Any other next header, such as an extension header, leaves this false.
    headers.plainIpHeader =
        headers.protocol == kIpProtocolTcp || headers.protocol == kIpProtocolUdp;
  }
  return headers;
}

}  // namespace kd5510::tap
