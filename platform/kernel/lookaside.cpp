/*
 * Hands out equally sized blocks without keeping freed ones: each request goes straight to the
 * list's own routine, or to the tagged pool when that is null. Initialising stamps a mark that the
 * other three calls check before they touch the list's other fields. Allocate and free keep a
 * count of entries still out, which delete reads, so a list is initialised first and deleted last.
 */
#include "platform/kernel/lookaside.h"

#include "platform/kernel/interlocked.h"
#include "platform/kernel/verifier_internal.h"

namespace detail = kd5510::kernel::detail;

namespace {

constexpr USHORT kInitialisedMark = 0x4C4C;  // "LL"

bool IsInitialised(PNPAGED_LOOKASIDE_LIST list, const char* call) {
  if (list->Initialised == kInitialisedMark) return true;
  // Reporting need not stop the thread, so callers must return on false.
  detail::Failf("%s on %p, which is not an initialised lookaside list (or was deleted)", call,
                static_cast<void*>(list));
  return false;
}

}  // namespace

VOID ExInitializeNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside, PALLOCATE_FUNCTION Allocate,
                                     PFREE_FUNCTION Free, ULONG /*Flags*/, SIZE_T Size, ULONG Tag,
                                     USHORT Depth) {
  Lookaside->Allocate = Allocate;
  Lookaside->Free = Free;
  Lookaside->Size = Size;
  Lookaside->Tag = Tag;
  Lookaside->Depth = Depth;
  Lookaside->Outstanding = 0;
  Lookaside->Initialised = kInitialisedMark;
}

VOID ExDeleteNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside) {
  if (!IsInitialised(Lookaside, "ExDeleteNPagedLookasideList")) return;
  LONG outstanding = __atomic_load_n(&Lookaside->Outstanding, __ATOMIC_SEQ_CST);
  if (outstanding != 0) {
    detail::Failf("ExDeleteNPagedLookasideList on %p with %d entries still allocated from it",
                  static_cast<void*>(Lookaside), outstanding);
  }
  // Cleared even after the report above, so entries still out can no longer go back through this
  // list.
  Lookaside->Initialised = 0;
}

PVOID ExAllocateFromNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside) {
  detail::RequireIrqlAtMost(DISPATCH_LEVEL, "ExAllocateFromNPagedLookasideList");
  if (!IsInitialised(Lookaside, "ExAllocateFromNPagedLookasideList")) return nullptr;
  PVOID entry = Lookaside->Allocate != nullptr
                    ? Lookaside->Allocate(NonPagedPool, Lookaside->Size, Lookaside->Tag)
                    : ExAllocatePoolWithTag(NonPagedPool, Lookaside->Size, Lookaside->Tag);
  // A failed allocation is not counted, or delete would report an entry nobody holds.
  if (entry != nullptr) InterlockedIncrement(&Lookaside->Outstanding);
  return entry;
}

VOID ExFreeToNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside, PVOID Entry) {
  detail::RequireIrqlAtMost(DISPATCH_LEVEL, "ExFreeToNPagedLookasideList");
  if (!IsInitialised(Lookaside, "ExFreeToNPagedLookasideList")) return;
  InterlockedDecrement(&Lookaside->Outstanding);
  // Chosen independently of Allocate: a list with its own Allocate but a null Free sends its
  // entries to ExFreePool, so the two routines must match.
  if (Lookaside->Free != nullptr) {
    Lookaside->Free(Entry);
  } else {
    ExFreePool(Entry);
  }
}
