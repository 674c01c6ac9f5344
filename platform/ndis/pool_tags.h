// The pool tags under which this NDIS layer's own records show in the
// verifier's ledger. A record still outstanding at unload names the call
// that was not undone: a wrapper not terminated, a pool not freed, a
// configuration handle not closed. Packet and buffer descriptors are their
// pool's memory (ndis_internal.h): a descriptor not freed shows when its
// pool is.
#pragma once

#include "platform/kernel/pool.h"

namespace kd5510::ndis {

constexpr ULONG kWrapperTag = kernel::PoolTag("NDwr");        // NdisInitializeWrapper
constexpr ULONG kPacketPoolTag = kernel::PoolTag("NDpp");     // NdisAllocatePacketPool
constexpr ULONG kBufferPoolTag = kernel::PoolTag("NDbp");     // NdisAllocateBufferPool
constexpr ULONG kConfigurationTag = kernel::PoolTag("NDcf");  // NdisOpenConfiguration and reads

}  // namespace kd5510::ndis
