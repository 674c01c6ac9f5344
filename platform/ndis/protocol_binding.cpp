/*
 * Passes a protocol's packets down to the miniport's send handler and gives received packets back
 * to the miniport that indicated them. Both paths check the adapter handle and change the packet's
 * place before the handler sees it. Sends also pass a gate in the MiniportBlock, made of SendsOpen
 * and SendCalls under SendGateLock: OpenSends opens it, and CloseSendsAndWait shuts it and waits
 * for the calls inside to leave.
 */
#include "platform/ndis/protocol_binding.h"

#include <algorithm>

#include "platform/ndis/ndis_internal.h"
#include "platform/ndis/packet_places.h"

namespace kd5510::ndis {

namespace {

detail::MiniportBlock* LiveMiniport(NDIS_HANDLE handle, const char* call) {
  if (detail::IsLiveHandle(handle, detail::HandleKind::Miniport)) {
    return static_cast<detail::MiniportBlock*>(handle);
  }
  detail::Failf("%s on %p, which is not a live adapter binding", call, handle);
  return nullptr;
}

// Takes a place in the gate for one send handler call; false when sends
// are closed.
bool EnterSend(detail::MiniportBlock* block) {
  // The test and the count share one lock. Apart, CloseSendsAndWait could see a count of zero
  // between them and return just as a send goes in.
  std::lock_guard<std::mutex> lock(block->SendGateLock);
  if (!block->SendsOpen) return false;
  ++block->SendCalls;
  return true;
}

void LeaveSend(detail::MiniportBlock* block) {
  std::lock_guard<std::mutex> lock(block->SendGateLock);
  // Notified with the lock held, so the waiter cannot go on until notify_all is done with the
  // condition variable.
  if (--block->SendCalls == 0) block->SendGateIdle.notify_all();
}

}  // namespace

void NullBinding::ReceivePackets(NDIS_HANDLE /*MiniportAdapterHandle*/, PPNDIS_PACKET Packets,
                                 UINT Count) {
  NdisReturnPackets(Packets, Count);
}

void NullBinding::SendComplete(NDIS_HANDLE /*MiniportAdapterHandle*/, PNDIS_PACKET /*Packet*/,
                               NDIS_STATUS /*Status*/) {}

void NullBinding::StatusIndication(NDIS_HANDLE /*MiniportAdapterHandle*/,
                                   NDIS_STATUS /*GeneralStatus*/, PVOID /*StatusBuffer*/,
                                   UINT /*StatusBufferSize*/) {}

void NullBinding::StatusComplete(NDIS_HANDLE /*MiniportAdapterHandle*/) {}

NullBinding& TheNullBinding() {
  // Built on the first call; the language makes that safe when several threads arrive at once.
  static NullBinding binding;
  return binding;
}

void SendPacketsInArraysOf(NDIS_HANDLE NdisBindingHandle, PPNDIS_PACKET PacketArray,
                           UINT NumberOfPackets, UINT PacketsPerCall) {
  detail::MiniportBlock* block = LiveMiniport(NdisBindingHandle, "NdisSendPackets");
  if (block == nullptr) return;
  W_SEND_PACKETS_HANDLER handler = block->Wrapper->Characteristics.SendPacketsHandler;
  if (handler == nullptr) {
    detail::Failf("NdisSendPackets: the miniport has no SendPackets handler");
    return;
  }
  // Checks the whole array before moving anything: one packet in the wrong place refuses them all,
  // with no handler call and no SendComplete.
  for (UINT i = 0; i < NumberOfPackets; ++i) {
    const NDIS_PACKET_PLACE place = detail::PacketPlace(PacketArray[i]);
    if (place != NdisPacketWithOwner) {
      detail::Failf("NdisSendPackets of packet %p while it is %s",
                    static_cast<void*>(PacketArray[i]), detail::PacketPlaceName(place));
      return;
    }
  }
  if (!EnterSend(block)) {
    // The packets were not moved, so they are still marked as with their owner. The completions
    // run on the sender's thread, inside its own call and without the gate's lock.
    for (UINT i = 0; i < NumberOfPackets; ++i) {
      block->Protocol->SendComplete(NdisBindingHandle, PacketArray[i], NDIS_STATUS_FAILURE);
    }
    return;
  }
  // At least 1, since a step of 0 would never advance the loop. Twelve packets at 5 per call go
  // down as 5, 5 and 2. The one place taken in the gate covers all of these handler calls.
  const UINT perCall = std::max<UINT>(PacketsPerCall, 1);
  for (UINT first = 0; first < NumberOfPackets; first += perCall) {
    const UINT count = std::min(perCall, NumberOfPackets - first);
    for (UINT i = first; i < first + count; ++i) {
      // Adapter and place are set before the handler runs, so the miniport gets packets already
      // marked as sending.
      PacketArray[i]->KdMiniport = NdisBindingHandle;
      detail::MovePacket(PacketArray[i], NdisPacketWithOwner, NdisPacketSending);
    }
    handler(block->AdapterContext, PacketArray + first, count);
  }
  LeaveSend(block);
}

}  // namespace kd5510::ndis

namespace kd5510::ndis::detail {

void OpenSends(MiniportBlock* block) {
  std::lock_guard<std::mutex> lock(block->SendGateLock);
  block->SendsOpen = true;
}

void CloseSendsAndWait(MiniportBlock* block) {
  std::unique_lock<std::mutex> lock(block->SendGateLock);
  // Closed before waiting, so the count can only fall. The wait releases the lock, which LeaveSend
  // needs. Calling this from within a send handler would never return, as that call's own place
  // keeps the count above zero.
  block->SendsOpen = false;
  block->SendGateIdle.wait(lock, [block] { return block->SendCalls == 0; });
}

}  // namespace kd5510::ndis::detail

namespace detail = kd5510::ndis::detail;

VOID NdisSendPackets(NDIS_HANDLE NdisBindingHandle, PPNDIS_PACKET PacketArray,
                     UINT NumberOfPackets) {
  kd5510::ndis::SendPacketsInArraysOf(NdisBindingHandle, PacketArray, NumberOfPackets,
                                      kd5510::ndis::kMaximumSendPackets);
}

VOID NdisReturnPackets(PPNDIS_PACKET PacketsToReturn, UINT NumberOfPackets) {
  // Each packet is judged by itself: a failure skips that one and the rest still go back. The
  // adapter is looked up per packet, so one array may mix packets of several adapters.
  for (UINT i = 0; i < NumberOfPackets; ++i) {
    PNDIS_PACKET packet = PacketsToReturn[i];
    const NDIS_PACKET_PLACE place = detail::PacketPlace(packet);
    // Moved before the handler is called, so the miniport may free the packet from within it:
    // NdisFreePacket accepts only a packet that is with its owner.
    if (!detail::MovePacket(packet, NdisPacketIndicated, NdisPacketWithOwner)) {
      detail::Failf("NdisReturnPackets of packet %p while it is %s", static_cast<void*>(packet),
                    detail::PacketPlaceName(place));
      continue;
    }
    NDIS_HANDLE miniport = packet->KdMiniport;
    if (!detail::IsLiveHandle(miniport, detail::HandleKind::Miniport)) {
      detail::Failf("NdisReturnPackets of packet %p, whose adapter %p is gone",
                    static_cast<void*>(packet), miniport);
      continue;
    }
    auto* block = static_cast<detail::MiniportBlock*>(miniport);
    W_RETURN_PACKET_HANDLER handler = block->Wrapper->Characteristics.ReturnPacketHandler;
    if (handler == nullptr) {
      detail::Failf("NdisReturnPackets of packet %p: its miniport has no ReturnPacket handler",
                    static_cast<void*>(packet));
      continue;
    }
    handler(block->AdapterContext, packet);
  }
}
