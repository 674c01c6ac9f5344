/*
 * Passes NDIS memory calls on to the kernel's non-paged pool, turning a null allocation into
 * NDIS_STATUS_FAILURE.
 */
#include "platform/ndis/memory.h"

#include "platform/kernel/pool.h"

NDIS_STATUS NdisAllocateMemoryWithTag(PVOID* VirtualAddress, UINT Length, ULONG Tag) {
  *VirtualAddress = ExAllocatePoolWithTag(NonPagedPool, Length, Tag);
  return *VirtualAddress != nullptr ? NDIS_STATUS_SUCCESS : NDIS_STATUS_FAILURE;
}

VOID NdisFreeMemory(PVOID VirtualAddress, UINT /*Length*/, UINT /*MemoryFlags*/) {
  ExFreePool(VirtualAddress);
}
