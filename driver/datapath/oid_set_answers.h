// The answers to OID sets that only change the adapter's own fields: the
// packet filter, the lookahead, the task offloads, and the sets that are
// accepted with no effect. Pure: no platform calls, nothing read outside
// the caller's buffer. OID_PNP_SET_POWER is not among them: it reaches the
// chip (power_set.h).
#pragma once

#include "driver/control/checksum_offload.h"
#include "driver/datapath/oid_list.h"
#include "platform/ndis/ndis_types.h"
#include "platform/ndis/packet_filter.h"

namespace kd5510 {

// Every packet type a protocol may ask for.
constexpr ULONG SUPPORTED_PACKET_FILTER =
    NDIS_PACKET_TYPE_DIRECTED | NDIS_PACKET_TYPE_MULTICAST | NDIS_PACKET_TYPE_ALL_MULTICAST |
    NDIS_PACKET_TYPE_BROADCAST | NDIS_PACKET_TYPE_PROMISCUOUS;  // 0x2F

// What a multicast list set reports as needed: one address.
constexpr ULONG MULTICAST_ADDRESS_SIZE = 6;

// The adapter fields these sets change.
struct OID_SET_STATE {
  ULONG PacketFilter;
  ULONG LookaheadSize;
  ULONG OffloadMask;
};

// Answers a set of `oid` from `buffer` of `length` bytes (buffer may be
// null when length is 0; the task offload set may zero the header's
// OffsetFirstTask). Sets both count cells. Any OID without a set answer
// here gives NDIS_STATUS_INVALID_OID and changes nothing.
NDIS_STATUS AnswerSet(NDIS_OID oid, OID_SET_STATE* state,
                      const NDIS_TASK_TCP_IP_CHECKSUM& capabilities, PVOID buffer, ULONG length,
                      PULONG bytesRead, PULONG bytesNeeded);

}  // namespace kd5510
