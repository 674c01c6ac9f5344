// Packet and buffer pools: fixed numbers of descriptors the miniport takes
// packets and buffers from. The pool handle is a real allocation in the
// ledger, so a pool not freed by Halt shows at unload.
#pragma once

#include "platform/ndis/ndis_types.h"

// NDIS_STATUS_RESOURCES when the pool cannot be had; NDIS_STATUS_FAILURE for
// a pool of no descriptors. ProtocolReservedLength is the space each
// packet keeps for the protocol that owns it.
VOID NdisAllocatePacketPool(PNDIS_STATUS Status, PNDIS_HANDLE PoolHandle,
                            UINT NumberOfDescriptors, UINT ProtocolReservedLength);
// Every packet must be back in the pool.
VOID NdisFreePacketPool(NDIS_HANDLE PoolHandle);

VOID NdisAllocateBufferPool(PNDIS_STATUS Status, PNDIS_HANDLE PoolHandle,
                            UINT NumberOfDescriptors);
// Every buffer must be back in the pool.
VOID NdisFreeBufferPool(NDIS_HANDLE PoolHandle);

namespace kd5510::ndis {

// What a pool was made with, for the host and tests; false when `pool` is
// not a live pool of that kind.
bool GetPacketPoolShape(NDIS_HANDLE pool, UINT* descriptors, UINT* protocolReservedLength);
bool GetBufferPoolShape(NDIS_HANDLE pool, UINT* descriptors);

}  // namespace kd5510::ndis
