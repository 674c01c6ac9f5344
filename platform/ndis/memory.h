// Pool memory and memory helpers of NDIS. Miniport memory comes from the
// kernel's non-paged pool under the caller's tag, so the verifier's ledger
// shows it per tag and reports it when it is still held at unload.
#pragma once

#include "platform/kernel/rtl.h"
#include "platform/ndis/ndis_types.h"

// NDIS_STATUS_SUCCESS with *VirtualAddress set, or NDIS_STATUS_FAILURE with
// it null. The block is not zeroed.
NDIS_STATUS NdisAllocateMemoryWithTag(PVOID* VirtualAddress, UINT Length, ULONG Tag);
// Length and MemoryFlags are those of the allocation; the pool knows the
// block by its address.
VOID NdisFreeMemory(PVOID VirtualAddress, UINT Length, UINT MemoryFlags);

#define NdisZeroMemory(Destination, Length) RtlZeroMemory((Destination), (Length))
#define NdisFillMemory(Destination, Length, Fill) RtlFillMemory((Destination), (Length), (Fill))
// Overlapping ranges are allowed.
#define NdisMoveMemory(Destination, Source, Length) RtlMoveMemory((Destination), (Source), (Length))
// Nonzero when the two ranges hold the same bytes.
#define NdisEqualMemory(Source1, Source2, Length) RtlEqualMemory((Source1), (Source2), (Length))
