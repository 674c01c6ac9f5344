#include "platform/kernel/pool.h"

#include <cstdlib>
#include <cstring>

#include "platform/kernel/verifier_internal.h"

namespace detail = kd5510::kernel::detail;

namespace {

// Fresh blocks are not zeroed on Windows; a pattern makes any
// reliance on zeroed pool show.
constexpr int kFreshPoolFill = 0xA5;

// Small blocks come from per-thread lists of blocks freed before, by size
// class, as the kernel's own pool keeps per-processor lists: the data path
// allocates a block for every received frame and frees it when the frame
// comes back, and the C library's allocator would take a lock and sort its
// free chunks each time. Every block is still entered in the verifier's
// ledger and filled with the pattern. Under AddressSanitizer blocks go
// straight back to the C library, so that a use after free shows there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kKeepFreedBlocks = false;
#else
constexpr bool kKeepFreedBlocks = true;
#endif
constexpr SIZE_T kClassBytes = 256;
constexpr SIZE_T kClasses = 8;  // blocks up to 2048 bytes
constexpr SIZE_T kKeptPerClass = 64;

SIZE_T ClassOf(SIZE_T bytes) { return (bytes + kClassBytes - 1) / kClassBytes; }

// Set once the thread's list is gone (at thread exit): blocks freed later
// in the thread's life, by another object's destructor, go straight back.
thread_local bool t_blocksGone = false;

class FreedBlocks {
 public:
  FreedBlocks() = default;
  ~FreedBlocks() {
    t_blocksGone = true;
    for (SIZE_T c = 0; c < kClasses; ++c) {
      for (SIZE_T i = 0; i < counts_[c]; ++i) std::free(blocks_[c][i]);
    }
  }
  FreedBlocks(const FreedBlocks&) = delete;
  FreedBlocks& operator=(const FreedBlocks&) = delete;

  // A block of at least `bytes` (class 1 to kClasses); null when none is kept.
  PVOID Take(SIZE_T sizeClass) {
    SIZE_T& count = counts_[sizeClass - 1];
    return count == 0 ? nullptr : blocks_[sizeClass - 1][--count];
  }
  // False when the class's list is full: the caller frees the block.
  bool Keep(PVOID block, SIZE_T sizeClass) {
    SIZE_T& count = counts_[sizeClass - 1];
    if (count == kKeptPerClass) return false;
    blocks_[sizeClass - 1][count++] = block;
    return true;
  }

 private:
  PVOID blocks_[kClasses][kKeptPerClass] = {};
  SIZE_T counts_[kClasses] = {};
};

// Null once the thread's list is gone.
FreedBlocks* ThisThreadsBlocks() {
  if (t_blocksGone) return nullptr;
  thread_local FreedBlocks blocks;
  return &blocks;
}

bool Keepable(SIZE_T bytes) { return kKeepFreedBlocks && bytes != 0 && ClassOf(bytes) <= kClasses; }

PVOID NewBlock(SIZE_T bytes) {
  if (!Keepable(bytes)) return std::malloc(bytes == 0 ? 1 : bytes);
  const SIZE_T sizeClass = ClassOf(bytes);
  FreedBlocks* kept = ThisThreadsBlocks();
  PVOID block = kept != nullptr ? kept->Take(sizeClass) : nullptr;
  return block != nullptr ? block : std::malloc(sizeClass * kClassBytes);
}

void ReleaseBlock(PVOID block, SIZE_T bytes) {
  if (Keepable(bytes)) {
    FreedBlocks* kept = ThisThreadsBlocks();
    if (kept != nullptr && kept->Keep(block, ClassOf(bytes))) return;
  }
  std::free(block);
}

}  // namespace

PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag) {
  if (PoolType == PagedPool) {
    detail::RequireIrqlAtMost(APC_LEVEL, "ExAllocatePoolWithTag(PagedPool)");
  } else {
    detail::RequireIrqlAtMost(DISPATCH_LEVEL, "ExAllocatePoolWithTag");
  }
  if (detail::ShouldFailPoolAllocation(Tag)) return nullptr;
  PVOID block = NewBlock(NumberOfBytes);
  if (block == nullptr) return nullptr;
  std::memset(block, kFreshPoolFill, NumberOfBytes);
  detail::PoolRecord(block, NumberOfBytes, Tag);
  return block;
}

VOID ExFreePoolWithTag(PVOID P, ULONG Tag) {
  detail::RequireIrqlAtMost(DISPATCH_LEVEL, "ExFreePoolWithTag");
  SIZE_T bytes = 0;
  if (!detail::PoolForget(P, Tag, true, "ExFreePoolWithTag", &bytes)) return;
  ReleaseBlock(P, bytes);
}

VOID ExFreePool(PVOID P) {
  detail::RequireIrqlAtMost(DISPATCH_LEVEL, "ExFreePool");
  SIZE_T bytes = 0;
  if (!detail::PoolForget(P, 0, false, "ExFreePool", &bytes)) return;
  ReleaseBlock(P, bytes);
}
