// The transmit path: MiniportSendPackets cuts the packets NDIS hands over
// into groups of up to 16, each group goes out as one bulk-out transfer in
// the chip's send framing, and SendComplete completes the group's packets
// with the transfer's outcome. The entry points the lifecycle calls are in
// datapath_entry_points.h.
#pragma once

#include "driver/control/adapter_context.h"
#include "driver/framing/framing_constants.h"
#include "driver/framing/send_transfer.h"

// One submitted transfer, from non-paged pool. It is in SendIrpList while
// its request is in flight. References counts who may still touch it: its
// completion, and Halt while it cancels the request without SendLock held;
// the last one frees the record with its request, block and buffer.
struct SEND_TRANSFER {
  PNDIS_PACKET Packets[kd5510::SEND_MAX_PACKETS_PER_TRANSFER];
  ULONG PacketCount;
  PADAPTER_CONTEXT Adapter;
  PUCHAR Buffer;  // exactly the transfer's length
  PURB Urb;
  LIST_ENTRY ListLink;
  PIRP Irp;
  LONG References;
  SEND_TRANSFER* CancelNext;  // Halt's own list of records to cancel
};
typedef SEND_TRANSFER* PSEND_TRANSFER;

// Builds and submits one transfer for Count (1 to 16) packets. Returns what
// IofCallDriver returned, STATUS_SUCCESS when no packet of the group needed
// a transfer, or STATUS_INSUFFICIENT_RESOURCES (or STATUS_CANCELLED once
// Halt has begun) with the packets already completed here.
NTSTATUS SubmitSendTransfer(PADAPTER_CONTEXT Adapter, PPNDIS_PACKET Packets, ULONG Count);

// The completion routine of every bulk-out request. Always
// STATUS_MORE_PROCESSING_REQUIRED: the record owns its request.
NTSTATUS SendComplete(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context);

// Describes a packet's buffer chain as the framing functions take it:
// one fragment per buffer, at most `capacity`. Returns false when a buffer
// with bytes cannot be mapped: such a packet cannot be sent as it stands.
bool DescribeSendPacket(PNDIS_PACKET Packet, kd5510::SEND_FRAGMENT* Fragments, UINT Capacity,
                        kd5510::SEND_FRAME* Frame);
