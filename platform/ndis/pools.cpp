/*
 * Creates and destroys the pool records that descriptors are counted against. A new pool holds its
 * limits, a lock and an empty free list, with no descriptor memory set aside. Its address serves
 * as the handle once TrackHandle has registered it, and later calls check it with IsLiveHandle
 * before reading the record. Freeing is refused while descriptors are out.
 */
#include "platform/ndis/pools.h"

#include "platform/kernel/pool.h"
#include "platform/ndis/ndis_internal.h"
#include "platform/ndis/pool_tags.h"

namespace detail = kd5510::ndis::detail;
using detail::HandleKind;
using kd5510::ndis::kBufferPoolTag;
using kd5510::ndis::kPacketPoolTag;

namespace {

// Reads InUse under the pool's lock.
template <typename Pool>
UINT DescriptorsInUse(Pool* pool) {
  detail::DescriptorLockGuard lock(&pool->Lock);
  return pool->InUse;
}

}  // namespace

VOID NdisAllocatePacketPool(PNDIS_STATUS Status, PNDIS_HANDLE PoolHandle,
                            UINT NumberOfDescriptors, UINT ProtocolReservedLength) {
  *PoolHandle = nullptr;
  if (NumberOfDescriptors == 0) {
    *Status = NDIS_STATUS_FAILURE;
    return;
  }
  auto* pool = static_cast<detail::NdisPacketPool*>(
      ExAllocatePoolWithTag(NonPagedPool, sizeof(detail::NdisPacketPool), kPacketPoolTag));
  if (pool == nullptr) {
    *Status = NDIS_STATUS_RESOURCES;
    return;
  }
  // The pool block comes uninitialised and no constructor runs, so the fields that the descriptor
  // calls rely on are set by hand.
  pool->Descriptors = NumberOfDescriptors;
  pool->ProtocolReservedLength = ProtocolReservedLength;
  pool->Lock = 0;
  pool->InUse = 0;
  pool->Free = nullptr;
  // Registered last, so the handle does not count as live before its fields are set.
  detail::TrackHandle(pool, HandleKind::PacketPool);
  *PoolHandle = pool;
  *Status = NDIS_STATUS_SUCCESS;
}

VOID NdisFreePacketPool(NDIS_HANDLE PoolHandle) {
  if (!detail::IsLiveHandle(PoolHandle, HandleKind::PacketPool)) {
    detail::Failf("NdisFreePacketPool with %p, which is not a live packet pool", PoolHandle);
    return;
  }
  auto* pool = static_cast<detail::NdisPacketPool*>(PoolHandle);
  // Freed packets kept for reuse are not in InUse and do not block this. A refused pool stays
  // live, so the caller can free the remaining packets and call again.
  if (UINT inUse = DescriptorsInUse(pool); inUse != 0) {
    detail::Failf("NdisFreePacketPool with %u packets still allocated from it", inUse);
    return;
  }
  // The handle goes first, so a later call with it is reported instead of reading freed memory.
  // The kept packets come from malloc and are reachable only through the pool's free list, so they
  // must go before the record does.
  detail::ForgetHandle(pool);
  detail::ReleaseKeptPackets(pool);
  ExFreePoolWithTag(pool, kPacketPoolTag);
}

VOID NdisAllocateBufferPool(PNDIS_STATUS Status, PNDIS_HANDLE PoolHandle,
                            UINT NumberOfDescriptors) {
  *PoolHandle = nullptr;
  if (NumberOfDescriptors == 0) {
    *Status = NDIS_STATUS_FAILURE;
    return;
  }
  auto* pool = static_cast<detail::NdisBufferPool*>(
      ExAllocatePoolWithTag(NonPagedPool, sizeof(detail::NdisBufferPool), kBufferPoolTag));
  if (pool == nullptr) {
    *Status = NDIS_STATUS_RESOURCES;
    return;
  }
  pool->Descriptors = NumberOfDescriptors;
  pool->Lock = 0;
  pool->InUse = 0;
  pool->Free = nullptr;
  detail::TrackHandle(pool, HandleKind::BufferPool);
  *PoolHandle = pool;
  *Status = NDIS_STATUS_SUCCESS;
}

VOID NdisFreeBufferPool(NDIS_HANDLE PoolHandle) {
  if (!detail::IsLiveHandle(PoolHandle, HandleKind::BufferPool)) {
    detail::Failf("NdisFreeBufferPool with %p, which is not a live buffer pool", PoolHandle);
    return;
  }
  auto* pool = static_cast<detail::NdisBufferPool*>(PoolHandle);
  if (UINT inUse = DescriptorsInUse(pool); inUse != 0) {
    detail::Failf("NdisFreeBufferPool with %u buffers still allocated from it", inUse);
    return;
  }
  detail::ForgetHandle(pool);
  // Needs the record still allocated, as it walks the list that starts in it.
  detail::ReleaseKeptBuffers(pool);
  ExFreePoolWithTag(pool, kBufferPoolTag);
}

namespace kd5510::ndis {

bool GetPacketPoolShape(NDIS_HANDLE pool, UINT* descriptors, UINT* protocolReservedLength) {
  // On false the out values are left unwritten, so the caller must check the result before using
  // them.
  if (!detail::IsLiveHandle(pool, HandleKind::PacketPool)) return false;
  auto* record = static_cast<detail::NdisPacketPool*>(pool);
  *descriptors = record->Descriptors;
  *protocolReservedLength = record->ProtocolReservedLength;
  return true;
}

bool GetBufferPoolShape(NDIS_HANDLE pool, UINT* descriptors) {
  if (!detail::IsLiveHandle(pool, HandleKind::BufferPool)) return false;
  *descriptors = static_cast<detail::NdisBufferPool*>(pool)->Descriptors;
  return true;
}

}  // namespace kd5510::ndis
