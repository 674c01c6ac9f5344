/*
 * Decides whether the adapter can finish the checksum left open in a transmit frame. The
 * capability record is reduced to four flags, one per IP version and protocol, and the frame's
 * parsed headers pick the flag that answers.
 */
#include "host/netif/tap_offload.h"

#include "platform/tap/frame_headers.h"

namespace kd5510::host {

namespace {

constexpr size_t kTcpChecksumOffset = 16;
constexpr size_t kUdpChecksumOffset = 6;

}  // namespace

TransmitChecksums TransmitChecksumsOf(const NDIS_TASK_TCP_IP_CHECKSUM& capabilities) {
  TransmitChecksums offered;
  offered.tcp4 = (capabilities.V4Transmit & CHECKSUM_CAPABILITY_TCP) != 0;
  offered.udp4 = (capabilities.V4Transmit & CHECKSUM_CAPABILITY_UDP) != 0;
  offered.tcp6 = (capabilities.V6Transmit & CHECKSUM_CAPABILITY_TCP) != 0;
  offered.udp6 = (capabilities.V6Transmit & CHECKSUM_CAPABILITY_UDP) != 0;
  return offered;
}

bool AdapterCompletesChecksum(const TransmitChecksums& offered, const uint8_t* frame,
                              size_t length, size_t csumStart, size_t csumOffset) {
  const tap::FrameHeaders headers = tap::ReadFrameHeaders(frame, length);
  // The checksum must begin exactly where the parsed transport header does: behind 14 bytes of
  // Ethernet and 20 of IPv4 that is 34, and a different csumStart is refused.
  if (headers.ip == tap::IpVersion::None || !headers.plainIpHeader ||
      csumStart != headers.transportOffset) {
    return false;
  }
  const bool v4 = headers.ip == tap::IpVersion::V4;
  if (headers.protocol == tap::kIpProtocolTcp && csumOffset == kTcpChecksumOffset) {
    return v4 ? offered.tcp4 : offered.tcp6;
  }
  if (headers.protocol == tap::kIpProtocolUdp && csumOffset == kUdpChecksumOffset) {
    return v4 ? offered.udp4 : offered.udp6;
  }
  return false;
}

}  // namespace kd5510::host
