// Non-paged lookaside lists: fixed-size blocks under one tag. Entries are not
// cached between uses, so every entry is a separate block in the ledger and
// a use after free is caught by the address sanitizer.
#pragma once

#include "platform/kernel/pool.h"

typedef PVOID (*PALLOCATE_FUNCTION)(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag);
typedef VOID (*PFREE_FUNCTION)(PVOID Buffer);

struct NPAGED_LOOKASIDE_LIST {
  PALLOCATE_FUNCTION Allocate;  // null: ExAllocatePoolWithTag
  PFREE_FUNCTION Free;          // null: ExFreePool
  SIZE_T Size;
  ULONG Tag;
  USHORT Depth;
  USHORT Initialised;  // set by ExInitializeNPagedLookasideList
  LONG Outstanding;    // entries allocated and not yet freed
};
typedef NPAGED_LOOKASIDE_LIST* PNPAGED_LOOKASIDE_LIST;

VOID ExInitializeNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside, PALLOCATE_FUNCTION Allocate,
                                     PFREE_FUNCTION Free, ULONG Flags, SIZE_T Size, ULONG Tag,
                                     USHORT Depth);
// Deleting a list while entries are still out is an error.
VOID ExDeleteNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside);
PVOID ExAllocateFromNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside);
VOID ExFreeToNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside, PVOID Entry);
