// Packet and buffer descriptors: NDIS_PACKET and NDIS_BUFFER, taken from
// the pools of pools.h. An NDIS_BUFFER is a memory descriptor list (mdl.h)
// describing one run of bytes; a packet chains any number of them.
//
// Descriptors come from the pool one by one under this layer's tags, so a
// descriptor not given back shows in the verifier's ledger; a pool hands
// out no more descriptors than it was made with. Every call here may run
// at up to DISPATCH_LEVEL.
#pragma once

#include "platform/kernel/mdl.h"
#include "platform/ndis/ndis_types.h"

typedef MDL NDIS_BUFFER;
typedef NDIS_BUFFER* PNDIS_BUFFER;

// What the owner of a packet keeps in it: the buffer chain.
struct NDIS_PACKET_PRIVATE {
  PNDIS_BUFFER Head;
  PNDIS_BUFFER Tail;
  NDIS_HANDLE Pool;  // the packet pool it came from
};

// The out-of-band data: what a packet carries beside its bytes.
struct NDIS_PACKET_OOB_DATA {
  UINT HeaderSize;     // bytes of the media header at the front of the data
  NDIS_STATUS Status;  // set by the indicating miniport; SUCCESS: the protocol may keep it
};

// Where a packet is, for this layer's checks of ownership.
enum NDIS_PACKET_PLACE : ULONG {
  NdisPacketFree = 0,       // not allocated (a stale pointer)
  NdisPacketWithOwner = 1,  // with whoever allocated it
  NdisPacketIndicated = 2,  // indicated to the protocol, not yet returned
  NdisPacketSending = 3,    // handed to the miniport's send handler, not yet completed
};

struct NDIS_PACKET {
  NDIS_PACKET_PRIVATE Private;
  UCHAR MiniportReserved[2 * sizeof(PVOID)];
  UCHAR WrapperReserved[2 * sizeof(PVOID)];
  NDIS_PACKET_OOB_DATA OobData;
  // This layer's bookkeeping: where the packet is (NDIS_PACKET_PLACE,
  // changed atomically) and the adapter that indicated or is sending it.
  ULONG KdPlace;
  NDIS_HANDLE KdMiniport;
  NDIS_PACKET* KdNextFree;  // while its pool keeps it for reuse
  // The pool's ProtocolReservedLength bytes start here.
  alignas(sizeof(PVOID)) UCHAR ProtocolReserved[1];
};

// A packet from the pool, with no buffers, header size 0 and status
// NDIS_STATUS_SUCCESS. *Status is NDIS_STATUS_RESOURCES (and *Packet null)
// when the pool has none left or no memory can be had.
VOID NdisAllocatePacket(PNDIS_STATUS Status, PNDIS_PACKET* Packet, NDIS_HANDLE PoolHandle);
// Back to its pool. The buffers still chained are not freed with it.
VOID NdisFreePacket(PNDIS_PACKET Packet);

// A buffer descriptor for Length bytes at VirtualAddress (non-paged memory,
// so mapped). *Status is NDIS_STATUS_FAILURE (and *Buffer null) when the
// pool has none left or no memory can be had.
VOID NdisAllocateBuffer(PNDIS_STATUS Status, PNDIS_BUFFER* Buffer, NDIS_HANDLE PoolHandle,
                        PVOID VirtualAddress, UINT Length);
// Back to its pool; the memory it describes is the caller's.
VOID NdisFreeBuffer(PNDIS_BUFFER Buffer);

VOID NdisChainBufferAtFront(PNDIS_PACKET Packet, PNDIS_BUFFER Buffer);
// Takes the first buffer off the chain; *Buffer is null for an empty packet.
VOID NdisUnchainBufferAtFront(PNDIS_PACKET Packet, PNDIS_BUFFER* Buffer);

// Any out pointer may be null. The counts and the length are those of the
// whole chain; the total length is the sum of the buffers' byte counts.
// Inline, as the send path describes every packet with them: the chain is
// walked only for what is asked.
inline VOID NdisQueryPacket(PNDIS_PACKET Packet, PUINT PhysicalBufferCount, PUINT BufferCount,
                            PNDIS_BUFFER* FirstBuffer, PUINT TotalPacketLength) {
  if (FirstBuffer != nullptr) *FirstBuffer = Packet->Private.Head;
  if (PhysicalBufferCount == nullptr && BufferCount == nullptr && TotalPacketLength == nullptr) {
    return;
  }
  UINT count = 0;
  UINT total = 0;
  for (PNDIS_BUFFER buffer = Packet->Private.Head; buffer != nullptr; buffer = buffer->Next) {
    ++count;
    total += MmGetMdlByteCount(buffer);
  }
  if (PhysicalBufferCount != nullptr) *PhysicalBufferCount = count;
  if (BufferCount != nullptr) *BufferCount = count;
  if (TotalPacketLength != nullptr) *TotalPacketLength = total;
}
// The buffer's system address (null when it cannot be mapped) and length.
inline VOID NdisQueryBufferSafe(PNDIS_BUFFER Buffer, PVOID* VirtualAddress, PUINT Length,
                                MM_PAGE_PRIORITY Priority) {
  if (VirtualAddress != nullptr) *VirtualAddress = MmGetSystemAddressForMdlSafe(Buffer, Priority);
  if (Length != nullptr) *Length = MmGetMdlByteCount(Buffer);
}
// The buffer after CurrentBuffer in its chain, or null.
inline VOID NdisGetNextBuffer(PNDIS_BUFFER CurrentBuffer, PNDIS_BUFFER* NextBuffer) {
  *NextBuffer = CurrentBuffer->Next;
}

inline VOID NDIS_SET_PACKET_HEADER_SIZE(PNDIS_PACKET Packet, UINT HeaderSize) {
  Packet->OobData.HeaderSize = HeaderSize;
}
inline UINT NDIS_GET_PACKET_HEADER_SIZE(PNDIS_PACKET Packet) { return Packet->OobData.HeaderSize; }
inline VOID NDIS_SET_PACKET_STATUS(PNDIS_PACKET Packet, NDIS_STATUS Status) {
  Packet->OobData.Status = Status;
}
inline NDIS_STATUS NDIS_GET_PACKET_STATUS(PNDIS_PACKET Packet) { return Packet->OobData.Status; }
