// The driver's two pool tags: the adapter context and its receive buffer
// lookaside list under one, everything else under the other.
#pragma once

#include "platform/kernel/pool.h"

constexpr ULONG ADAPTER_POOL_TAG = kd5510::kernel::PoolTag("VMIN");
constexpr ULONG DRIVER_POOL_TAG = kd5510::kernel::PoolTag("KD55");
