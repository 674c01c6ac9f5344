// The receive path: 16 bulk-in transfers kept outstanding by ReceiveThread,
// each completed transfer walked in ReceiveComplete, every good frame
// copied into a frame buffer of its own and indicated to NDIS in batches
// of up to 10 packets, and each packet freed again in MiniportReturnPacket.
// The entry points the lifecycle calls are in datapath_entry_points.h.
#pragma once

#include "driver/control/adapter_context.h"
#include "driver/framing/framing_constants.h"

// The most packets one NdisMIndicateReceivePacket call carries.
constexpr ULONG RECEIVE_BATCH_SIZE = 10;

// RECEIVE_SLOT::Pending holds these bits, changed only atomically:
// - RECEIVE_SLOT_PENDING from just before submission until ReceiveComplete
//   has finished with the slot (no bit set: the slot is idle);
// - RECEIVE_SLOT_PREPARING while the receive thread rebuilds the slot's
//   request, the only time anything but the lower driver and the
//   completion touches it;
// - RECEIVE_SLOT_CLOSED once Halt's cancel pass has reached the slot: it is
//   never submitted again.
// Halt closes each slot and cancels it only when it was pending, and the
// thread submits only a slot it moved from preparing to pending, so every
// submission is either seen by the cancel pass or not made at all, and
// Halt never cancels a request while the thread reuses it.
constexpr UCHAR RECEIVE_SLOT_IDLE = 0x00;
constexpr UCHAR RECEIVE_SLOT_PENDING = 0x01;
constexpr UCHAR RECEIVE_SLOT_PREPARING = 0x02;
constexpr UCHAR RECEIVE_SLOT_CLOSED = 0x80;

// The completion routine of every slot request: parses what a successful
// transfer brought, then hands the slot back to the thread. Always
// STATUS_MORE_PROCESSING_REQUIRED: the request stays the driver's.
NTSTATUS ReceiveComplete(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context);

// Walks one completed transfer of Length bytes and indicates its frames.
VOID ParseReceiveTransfer(PADAPTER_CONTEXT Adapter, PUCHAR Buffer, ULONG Length);

// Builds a packet for each of Count (1 to RECEIVE_BATCH_SIZE) frame buffers
// and indicates them in one call; frames that get no packet are freed.
VOID IndicateReceiveBatch(PADAPTER_CONTEXT Adapter, PUCHAR* FrameBuffers, PULONG FrameLengths,
                          ULONG Count);
