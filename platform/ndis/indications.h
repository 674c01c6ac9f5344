// What a miniport passes up to the protocol side: received packets, send
// completions and status indications. Each reaches the binding its adapter
// was started with (protocol_binding.h). Up to DISPATCH_LEVEL.
#pragma once

#include "platform/ndis/ndis_types.h"
#include "platform/ndis/packets.h"

// Indicates received packets in one call. Each must be with the miniport
// and carry NDIS_STATUS_SUCCESS as its status: from here it belongs to the
// protocol until it comes back through the miniport's ReturnPacket handler.
VOID NdisMIndicateReceivePacket(NDIS_HANDLE MiniportAdapterHandle, PPNDIS_PACKET ReceivePackets,
                                UINT NumberOfPackets);

// Gives a packet the send handler received back to the protocol, with the
// outcome of its send. Exactly once per packet sent.
VOID NdisMSendComplete(NDIS_HANDLE MiniportAdapterHandle, PNDIS_PACKET Packet, NDIS_STATUS Status);

// A change of the adapter's state, such as NDIS_STATUS_MEDIA_CONNECT;
// NdisMIndicateStatusComplete follows each one.
VOID NdisMIndicateStatus(NDIS_HANDLE MiniportAdapterHandle, NDIS_STATUS GeneralStatus,
                         PVOID StatusBuffer, UINT StatusBufferSize);
VOID NdisMIndicateStatusComplete(NDIS_HANDLE MiniportAdapterHandle);
