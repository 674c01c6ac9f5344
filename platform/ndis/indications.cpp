/*
 * Passes a miniport's received packets, send completions and status changes up to the protocol
 * binding stored in its adapter block. Each entry point first resolves the adapter handle through
 * LiveMiniport and drops the call when that fails. The two packet calls also check and change the
 * packet's recorded place, which tells who holds it, before the binding is called.
 */
#include "platform/ndis/indications.h"

#include "platform/ndis/ndis_internal.h"
#include "platform/ndis/packet_places.h"
#include "platform/ndis/protocol_binding.h"

namespace detail = kd5510::ndis::detail;

namespace {

detail::MiniportBlock* LiveMiniport(NDIS_HANDLE handle, const char* call) {
  if (detail::IsLiveHandle(handle, detail::HandleKind::Miniport)) {
    return static_cast<detail::MiniportBlock*>(handle);
  }
  detail::Failf("%s with %p, which is not a live miniport adapter handle", call, handle);
  return nullptr;
}

}  // namespace

VOID NdisMIndicateReceivePacket(NDIS_HANDLE MiniportAdapterHandle, PPNDIS_PACKET ReceivePackets,
                                UINT NumberOfPackets) {
  detail::MiniportBlock* block = LiveMiniport(MiniportAdapterHandle, "NdisMIndicateReceivePacket");
  if (block == nullptr || NumberOfPackets == 0) return;
  // Checked before any is handed over, so a bad array leaves every packet
  // with the miniport.
  for (UINT i = 0; i < NumberOfPackets; ++i) {
    PNDIS_PACKET packet = ReceivePackets[i];
    const NDIS_PACKET_PLACE place = detail::PacketPlace(packet);
    if (place != NdisPacketWithOwner) {
      detail::Failf("NdisMIndicateReceivePacket of packet %p while it is %s",
                    static_cast<void*>(packet), detail::PacketPlaceName(place));
      return;
    }
    if (NDIS_GET_PACKET_STATUS(packet) != NDIS_STATUS_SUCCESS) {
      detail::Failf(
          "NdisMIndicateReceivePacket of packet %p with status 0x%08X; this layer "
          "takes only packets the protocol may keep (NDIS_STATUS_SUCCESS)",
          static_cast<void*>(packet), static_cast<unsigned>(NDIS_GET_PACKET_STATUS(packet)));
      return;
    }
  }
  // Reached only when the whole array passed the checks. The adapter handle and the new place are
  // set for all packets before the one call to the binding, so the protocol finds each packet
  // already marked as indicated.
  for (UINT i = 0; i < NumberOfPackets; ++i) {
    ReceivePackets[i]->KdMiniport = MiniportAdapterHandle;
    detail::MovePacket(ReceivePackets[i], NdisPacketWithOwner, NdisPacketIndicated);
  }
  block->Protocol->ReceivePackets(MiniportAdapterHandle, ReceivePackets, NumberOfPackets);
}

VOID NdisMSendComplete(NDIS_HANDLE MiniportAdapterHandle, PNDIS_PACKET Packet, NDIS_STATUS Status) {
  detail::MiniportBlock* block = LiveMiniport(MiniportAdapterHandle, "NdisMSendComplete");
  if (block == nullptr) return;
  // Read before the move below, so that the failure message names the place the packet was in when
  // the call came.
  const NDIS_PACKET_PLACE place = detail::PacketPlace(Packet);
  // The adapter is compared first, so a packet of another adapter is refused without being moved.
  // A packet already back with its owner is not in NdisPacketSending: completing it again is
  // reported and does not reach the protocol.
  if (Packet->KdMiniport != MiniportAdapterHandle ||
      !detail::MovePacket(Packet, NdisPacketSending, NdisPacketWithOwner)) {
    detail::Failf(
        "NdisMSendComplete of packet %p, which is %s and not a packet sent to this "
        "adapter",
        static_cast<void*>(Packet), detail::PacketPlaceName(place));
    return;
  }
  block->Protocol->SendComplete(MiniportAdapterHandle, Packet, Status);
}

VOID NdisMIndicateStatus(NDIS_HANDLE MiniportAdapterHandle, NDIS_STATUS GeneralStatus,
                         PVOID StatusBuffer, UINT StatusBufferSize) {
  detail::MiniportBlock* block = LiveMiniport(MiniportAdapterHandle, "NdisMIndicateStatus");
  if (block == nullptr) return;
  block->Protocol->StatusIndication(MiniportAdapterHandle, GeneralStatus, StatusBuffer,
                                    StatusBufferSize);
}

VOID NdisMIndicateStatusComplete(NDIS_HANDLE MiniportAdapterHandle) {
  detail::MiniportBlock* block = LiveMiniport(MiniportAdapterHandle, "NdisMIndicateStatusComplete");
  if (block == nullptr) return;
  block->Protocol->StatusComplete(MiniportAdapterHandle);
}
