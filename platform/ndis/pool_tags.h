// The pool tags under which this NDIS layer's own records show in the
// verifier's ledger. A record still outstanding at unload names the call
// that was not undone: a wrapper not terminated, a pool not freed, a
// configuration handle not closed.
#pragma once

#include "platform/kernel/pool.h"

namespace kd5510::ndis {

constexpr ULONG kWrapperTag = kernel::PoolTag("NDwr");        // NdisInitializeWrapper
constexpr ULONG kPacketPoolTag = kernel::PoolTag("NDpp");     // NdisAllocatePacketPool
constexpr ULONG kBufferPoolTag = kernel::PoolTag("NDbp");     // NdisAllocateBufferPool
constexpr ULONG kPacketTag = kernel::PoolTag("NDpk");         // NdisAllocatePacket
constexpr ULONG kBufferTag = kernel::PoolTag("NDbf");         // NdisAllocateBuffer
constexpr ULONG kConfigurationTag = kernel::PoolTag("NDcf");  // NdisOpenConfiguration and reads

}  // namespace kd5510::ndis
