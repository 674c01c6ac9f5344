// The protocol side of an adapter: what NDIS passes up from a miniport
// (received packets, send completions, status indications) reaches the
// ProtocolBinding the adapter was started with, and what a protocol hands
// down (packets to send, received packets it is done with) goes through
// NdisSendPackets and NdisReturnPackets.
//
// A protocol's binding handle here is the adapter's MiniportAdapterHandle.
// Bindings are called on the miniport's threads: receive indications and
// send completions at up to DISPATCH_LEVEL, status indications from the
// miniport's worker threads. A binding must not block.
#pragma once

#include "platform/ndis/ndis_types.h"
#include "platform/ndis/packets.h"

namespace kd5510::ndis {

class ProtocolBinding {
 public:
  virtual ~ProtocolBinding() = default;

  // NdisMIndicateReceivePacket. Each packet is the binding's until it
  // gives it back with NdisReturnPackets, at once or later, from any thread.
  virtual void ReceivePackets(NDIS_HANDLE MiniportAdapterHandle, PPNDIS_PACKET Packets,
                              UINT Count) = 0;
  // NdisMSendComplete of a packet the protocol sent: it is the protocol's again.
  virtual void SendComplete(NDIS_HANDLE MiniportAdapterHandle, PNDIS_PACKET Packet,
                            NDIS_STATUS Status) = 0;
  // NdisMIndicateStatus and the NdisMIndicateStatusComplete that follows.
  virtual void StatusIndication(NDIS_HANDLE MiniportAdapterHandle, NDIS_STATUS GeneralStatus,
                                PVOID StatusBuffer, UINT StatusBufferSize) = 0;
  virtual void StatusComplete(NDIS_HANDLE MiniportAdapterHandle) = 0;
};

// The binding of an adapter nothing listens to: every received packet goes
// back at once, statuses are noted by nobody. It never sends.
class NullBinding : public ProtocolBinding {
 public:
  void ReceivePackets(NDIS_HANDLE MiniportAdapterHandle, PPNDIS_PACKET Packets,
                      UINT Count) override;
  void SendComplete(NDIS_HANDLE MiniportAdapterHandle, PNDIS_PACKET Packet,
                    NDIS_STATUS Status) override;
  void StatusIndication(NDIS_HANDLE MiniportAdapterHandle, NDIS_STATUS GeneralStatus,
                        PVOID StatusBuffer, UINT StatusBufferSize) override;
  void StatusComplete(NDIS_HANDLE MiniportAdapterHandle) override;
};

// One shared instance; adapters started without a binding get it.
NullBinding& TheNullBinding();

// The most packets NDIS puts in one call of the miniport's send handler:
// what the miniport reports as its maximum send packets.
constexpr UINT kMaximumSendPackets = 5;

// Sends are passed on while the adapter runs; a packet sent before
// Initialize has succeeded or after Halt has begun comes back at once
// through SendComplete with NDIS_STATUS_FAILURE. No send handler call is in
// progress when Halt is called.
void SendPacketsInArraysOf(NDIS_HANDLE NdisBindingHandle, PPNDIS_PACKET PacketArray,
                           UINT NumberOfPackets, UINT PacketsPerCall);

}  // namespace kd5510::ndis

// Hands the packets to the miniport's send handler in arrays of up to
// kMaximumSendPackets, in order. Each packet comes back through the
// binding's SendComplete.
VOID NdisSendPackets(NDIS_HANDLE NdisBindingHandle, PPNDIS_PACKET PacketArray,
                     UINT NumberOfPackets);
// Gives received packets back to the miniports that indicated them
// (their ReturnPacket handlers run on the caller's thread).
VOID NdisReturnPackets(PPNDIS_PACKET PacketsToReturn, UINT NumberOfPackets);
