// Where a packet is, as this layer's own files track it: with its owner,
// indicated to a protocol, or in a miniport's send handler. Every move is
// one atomic step from an expected place, so a packet indicated twice,
// returned twice or completed twice is caught however the calls race.
// Not for use outside platform/ndis.
#pragma once

#include "platform/ndis/packets.h"

namespace kd5510::ndis::detail {

// Moves the packet from `from` to `to`; false (and no move) when it was
// somewhere else.
inline bool MovePacket(PNDIS_PACKET packet, NDIS_PACKET_PLACE from, NDIS_PACKET_PLACE to) {
  ULONG expected = from;
  return __atomic_compare_exchange_n(&packet->KdPlace, &expected, static_cast<ULONG>(to), false,
                                     __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

inline NDIS_PACKET_PLACE PacketPlace(PNDIS_PACKET packet) {
  return static_cast<NDIS_PACKET_PLACE>(__atomic_load_n(&packet->KdPlace, __ATOMIC_ACQUIRE));
}

const char* PacketPlaceName(NDIS_PACKET_PLACE place);

}  // namespace kd5510::ndis::detail
