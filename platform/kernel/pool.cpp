#include "platform/kernel/pool.h"

#include <cstdlib>
#include <cstring>

#include "platform/kernel/verifier_internal.h"

namespace detail = kd5510::kernel::detail;

namespace {

// Fresh blocks are not zeroed on Windows; a pattern makes any
// reliance on zeroed pool show.
constexpr int kFreshPoolFill = 0xA5;

}  // namespace

PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag) {
  if (PoolType == PagedPool) {
    detail::RequireIrqlAtMost(APC_LEVEL, "ExAllocatePoolWithTag(PagedPool)");
  } else {
    detail::RequireIrqlAtMost(DISPATCH_LEVEL, "ExAllocatePoolWithTag");
  }
  if (detail::ShouldFailPoolAllocation(Tag)) return nullptr;
  PVOID block = std::malloc(NumberOfBytes == 0 ? 1 : NumberOfBytes);
  if (block == nullptr) return nullptr;
  std::memset(block, kFreshPoolFill, NumberOfBytes);
  detail::PoolRecord(block, NumberOfBytes, Tag);
  return block;
}

VOID ExFreePoolWithTag(PVOID P, ULONG Tag) {
  detail::RequireIrqlAtMost(DISPATCH_LEVEL, "ExFreePoolWithTag");
  if (!detail::PoolForget(P, Tag, true, "ExFreePoolWithTag")) return;
  std::free(P);
}

VOID ExFreePool(PVOID P) {
  detail::RequireIrqlAtMost(DISPATCH_LEVEL, "ExFreePool");
  if (!detail::PoolForget(P, 0, false, "ExFreePool")) return;
  std::free(P);
}
