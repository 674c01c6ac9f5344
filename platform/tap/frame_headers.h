// Where the IP and transport headers of an Ethernet frame lie, as far as a
// checksum offload decision needs it. Pure: no system calls; nothing is
// read outside the frame.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kd5510::tap {

constexpr size_t kEthernetHeaderSize = 14;
constexpr size_t kMaxEthernetFrame = 1514;  // without check sequence or tag
constexpr uint8_t kIpProtocolTcp = 6;
constexpr uint8_t kIpProtocolUdp = 17;

enum class IpVersion { None, V4, V6 };

struct FrameHeaders {
  IpVersion ip = IpVersion::None;  // None: not an untagged IPv4 or IPv6 frame
  // IPv4: the protocol; IPv6: the next header of the fixed header.
  uint8_t protocol = 0;
  // Where the bytes behind the fixed IP header (IPv4 with its options)
  // start: the transport header when `plainIpHeader` holds.
  size_t transportOffset = 0;
  // IPv4 without options, or IPv6 whose fixed header is followed directly
  // by the transport header.
  bool plainIpHeader = false;
};

FrameHeaders ReadFrameHeaders(const uint8_t* frame, size_t length);

}  // namespace kd5510::tap
