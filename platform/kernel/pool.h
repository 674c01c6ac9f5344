// Pool memory with tags. Every block is entered in the verifier's ledger
// under its tag until it is freed; new blocks are filled with a pattern, not
// zeroed, as on Windows.
#pragma once

#include "platform/kernel/types.h"

enum POOL_TYPE { NonPagedPool = 0, PagedPool = 1, NonPagedPoolNx = 512 };

// Returns null when out of memory (or when the verifier's fault knob says
// so). PagedPool is an error above APC_LEVEL.
PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag);
// Tag must be the tag the block was allocated with.
VOID ExFreePoolWithTag(PVOID P, ULONG Tag);
VOID ExFreePool(PVOID P);

namespace kd5510::kernel {

// The tag whose bytes in memory read `text` ("VMIN" -> 'V','M','I','N'),
// which is how a pool dump shows it.
constexpr ULONG PoolTag(const char (&text)[5]) {
  return static_cast<ULONG>(static_cast<UCHAR>(text[0])) |
         static_cast<ULONG>(static_cast<UCHAR>(text[1])) << 8 |
         static_cast<ULONG>(static_cast<UCHAR>(text[2])) << 16 |
         static_cast<ULONG>(static_cast<UCHAR>(text[3])) << 24;
}

}  // namespace kd5510::kernel
