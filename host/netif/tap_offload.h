// Which transmit checksums the adapter completes, from the task offload
// record its driver reports, and whether it completes the one the kernel
// left in a given frame. The driver claims no support for IPv4 options or
// IPv6 extension headers, so a frame with either is completed here, as is
// any checksum the record does not cover. Pure: no system calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/ndis/oid_records.h"

namespace kd5510::host {

struct TransmitChecksums {
  bool tcp4 = false;
  bool udp4 = false;
  bool tcp6 = false;
  bool udp6 = false;

  bool Any() const { return tcp4 || udp4 || tcp6 || udp6; }
};

TransmitChecksums TransmitChecksumsOf(const NDIS_TASK_TCP_IP_CHECKSUM& capabilities);

// The checksum the kernel left at csumStart + csumOffset is one the
// adapter fills in: a TCP or UDP checksum, right behind a plain IP header,
// of a kind the adapter offers.
bool AdapterCompletesChecksum(const TransmitChecksums& offered, const uint8_t* frame,
                              size_t length, size_t csumStart, size_t csumOffset);

}  // namespace kd5510::host
