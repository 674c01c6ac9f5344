/*
 * Hands out packet and buffer descriptors against a pool's fixed count, takes them back, and links
 * buffers onto packets. Allocation checks the pool handle, takes one from the count under the
 * pool's lock, and calls malloc only when the pool kept no freed descriptor to reuse. Freeing
 * checks the descriptor's state and its pool, then puts the memory on the pool's free list and
 * lowers the count. That memory stays with the pool until ReleaseKeptPackets or ReleaseKeptBuffers
 * frees it.
 */
#include "platform/ndis/packets.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "platform/kernel/pool.h"
#include "platform/ndis/ndis_internal.h"
#include "platform/ndis/packet_places.h"
#include "platform/ndis/pool_tags.h"

namespace detail = kd5510::ndis::detail;
using detail::HandleKind;

namespace {

using BufferRecord = detail::NdisBufferRecord;
// Marks a record as handed out. NdisAllocateBuffer sets it and NdisFreeBuffer clears it, so
// freeing a record again while the pool keeps it is reported.
constexpr ULONG kBufferMagic = 0x4E424446;  // "NBDF"

// Callers hold the address of the record's Mdl, so this cast is right only while Mdl is the first
// member of the record.
BufferRecord* RecordOf(PNDIS_BUFFER buffer) { return reinterpret_cast<BufferRecord*>(buffer); }

// The two overloads hide the different link names from the templates below, and return references
// so that GiveDescriptor can assign the link.
PNDIS_PACKET& NextOf(PNDIS_PACKET packet) { return packet->KdNextFree; }
BufferRecord*& NextOf(BufferRecord* record) { return record->NextFree; }

// Takes one descriptor from a pool's count, with the memory of one the pool
// kept (null when it kept none); false when none is left.
template <typename Pool, typename Descriptor>
bool TakeDescriptor(Pool* pool, Descriptor** kept) {
  detail::DescriptorLockGuard lock(&pool->Lock);
  // InUse counts descriptors handed out, not those kept in Free. With Descriptors 4 and InUse 3,
  // this call succeeds and makes it 4; the next gets false.
  const bool available = pool->InUse < pool->Descriptors;
  *kept = nullptr;
  if (available) {
    // Counted before the caller has memory, so malloc can run outside the lock without racing
    // callers passing the limit. A caller whose malloc fails must undo this with GiveDescriptor.
    ++pool->InUse;
    *kept = pool->Free;
    if (*kept != nullptr) pool->Free = NextOf(*kept);
  }
  return available;
}

// Gives one descriptor back to a pool's count; `descriptor` (may be null)
// is kept for the next allocation.
template <typename Pool, typename Descriptor>
void GiveDescriptor(Pool* pool, Descriptor* descriptor) {
  detail::DescriptorLockGuard lock(&pool->Lock);
  --pool->InUse;
  // Null means a place was taken but no memory was had for it: only the count goes back.
  if (descriptor != nullptr) {
    NextOf(descriptor) = pool->Free;
    pool->Free = descriptor;
  }
}

}  // namespace

namespace kd5510::ndis::detail {

const char* PacketPlaceName(NDIS_PACKET_PLACE place) {
  switch (place) {
    case NdisPacketFree:
      return "free";
    case NdisPacketWithOwner:
      return "with its owner";
    case NdisPacketIndicated:
      return "indicated to the protocol";
    case NdisPacketSending:
      return "in the miniport's send handler";
  }
  return "in an unknown place";
}

// Takes no lock, so nobody else may be using the pool. NdisFreePacketPool calls it once no packet
// is in use and the handle is forgotten.
void ReleaseKeptPackets(NdisPacketPool* pool) {
  while (pool->Free != nullptr) {
    PNDIS_PACKET packet = pool->Free;
    // The link lies inside the packet, so it must be read before the packet is freed.
    pool->Free = packet->KdNextFree;
    std::free(packet);
  }
}

void ReleaseKeptBuffers(NdisBufferPool* pool) {
  while (pool->Free != nullptr) {
    NdisBufferRecord* record = pool->Free;
    pool->Free = record->NextFree;
    std::free(record);
  }
}

}  // namespace kd5510::ndis::detail

VOID NdisAllocatePacket(PNDIS_STATUS Status, PNDIS_PACKET* Packet, NDIS_HANDLE PoolHandle) {
  *Packet = nullptr;
  *Status = NDIS_STATUS_RESOURCES;
  if (!detail::IsLiveHandle(PoolHandle, HandleKind::PacketPool)) {
    detail::Failf("NdisAllocatePacket from %p, which is not a live packet pool", PoolHandle);
    return;
  }
  auto* pool = static_cast<detail::NdisPacketPool*>(PoolHandle);
  PNDIS_PACKET packet = nullptr;
  if (!TakeDescriptor(pool, &packet)) return;
  // The reserved length is fixed for the pool, so a kept packet is always big enough to be reused.
  const SIZE_T size = sizeof(NDIS_PACKET) + pool->ProtocolReservedLength;
  if (packet == nullptr) packet = static_cast<PNDIS_PACKET>(std::malloc(size));
  if (packet == nullptr) {
    GiveDescriptor(pool, static_cast<PNDIS_PACKET>(nullptr));
    return;
  }
  // A reused packet still carries its last chain, header size and reserved bytes. Clearing it must
  // come before the fields below are set.
  std::memset(static_cast<void*>(packet), 0, size);
  packet->Private.Pool = pool;
  packet->OobData.Status = NDIS_STATUS_SUCCESS;
  packet->KdPlace = NdisPacketWithOwner;
  *Packet = packet;
  *Status = NDIS_STATUS_SUCCESS;
}

VOID NdisFreePacket(PNDIS_PACKET Packet) {
  const NDIS_PACKET_PLACE place = detail::PacketPlace(Packet);
  // The atomic move lets only one of two racing frees through to the pool, so a packet cannot
  // enter the free list twice.
  if (!detail::MovePacket(Packet, NdisPacketWithOwner, NdisPacketFree)) {
    detail::Failf("NdisFreePacket of packet %p while it is %s", static_cast<void*>(Packet),
                  detail::PacketPlaceName(place));
    return;
  }
  auto* pool = static_cast<detail::NdisPacketPool*>(Packet->Private.Pool);
  if (!detail::IsLiveHandle(pool, HandleKind::PacketPool)) {
    detail::Failf("NdisFreePacket of packet %p, whose pool %p is gone", static_cast<void*>(Packet),
                  static_cast<void*>(pool));
    return;
  }
  GiveDescriptor(pool, Packet);
}

VOID NdisAllocateBuffer(PNDIS_STATUS Status, PNDIS_BUFFER* Buffer, NDIS_HANDLE PoolHandle,
                        PVOID VirtualAddress, UINT Length) {
  *Buffer = nullptr;
  *Status = NDIS_STATUS_FAILURE;
  if (!detail::IsLiveHandle(PoolHandle, HandleKind::BufferPool)) {
    detail::Failf("NdisAllocateBuffer from %p, which is not a live buffer pool", PoolHandle);
    return;
  }
  auto* pool = static_cast<detail::NdisBufferPool*>(PoolHandle);
  BufferRecord* record = nullptr;
  if (!TakeDescriptor(pool, &record)) return;
  if (record == nullptr) record = static_cast<BufferRecord*>(std::malloc(sizeof(BufferRecord)));
  if (record == nullptr) {
    GiveDescriptor(pool, static_cast<BufferRecord*>(nullptr));
    return;
  }
  MmInitializeMdl(&record->Mdl, VirtualAddress, Length);
  MmBuildMdlForNonPagedPool(&record->Mdl);
  record->Pool = pool;
  record->Magic = kBufferMagic;
  *Buffer = &record->Mdl;
  *Status = NDIS_STATUS_SUCCESS;
}

VOID NdisFreeBuffer(PNDIS_BUFFER Buffer) {
  BufferRecord* record = RecordOf(Buffer);
  if (record->Magic != kBufferMagic) {
    detail::Failf("NdisFreeBuffer of %p, which is not a buffer from NdisAllocateBuffer",
                  static_cast<void*>(Buffer));
    return;
  }
  if (!detail::IsLiveHandle(record->Pool, HandleKind::BufferPool)) {
    detail::Failf("NdisFreeBuffer of buffer %p, whose pool %p is gone", static_cast<void*>(Buffer),
                  static_cast<void*>(record->Pool));
    return;
  }
  // Cleared before the record is given back: once it is on the free list, another thread may take
  // it and set Magic anew, which a later write would wipe out.
  record->Magic = 0;
  GiveDescriptor(record->Pool, record);
}

VOID NdisChainBufferAtFront(PNDIS_PACKET Packet, PNDIS_BUFFER Buffer) {
  // Overwrites the buffer's own link, so pass a single buffer, not a chain. Adding C to A, B gives
  // C, A, B, with Tail still at B.
  Buffer->Next = Packet->Private.Head;
  Packet->Private.Head = Buffer;
  if (Packet->Private.Tail == nullptr) Packet->Private.Tail = Buffer;
}

VOID NdisUnchainBufferAtFront(PNDIS_PACKET Packet, PNDIS_BUFFER* Buffer) {
  PNDIS_BUFFER first = Packet->Private.Head;
  *Buffer = first;
  if (first == nullptr) return;
  Packet->Private.Head = first->Next;
  // A Tail left behind would make the next NdisChainBufferAtFront think the packet has a last
  // buffer already.
  if (Packet->Private.Head == nullptr) Packet->Private.Tail = nullptr;
  first->Next = nullptr;
}
