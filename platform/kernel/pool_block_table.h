// One shard of the verifier's table of live pool blocks: open addressing by
// the block's address, linear probing, and removal by shifting the entries
// behind back into the hole, so no tombstones pile up. A received frame
// enters its block and removes it again; that costs neither an allocation
// nor a rehash once the table has grown to the traffic. Not thread-safe:
// the ledger holds the shard's lock around every call.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/kernel/types.h"

namespace kd5510::kernel::detail {

class PoolBlockTable {
 public:
  struct Entry {
    PVOID Block;  // null: an empty slot
    SIZE_T Bytes;
    ULONG Tag;
  };

  // Enters `block`, or updates its entry when it is there already.
  void Put(PVOID block, SIZE_T bytes, ULONG tag);
  // The entry of `block`, or null. Valid until the next Put or Remove.
  Entry* Find(PVOID block);
  // Removes an entry Find returned.
  void Remove(Entry* entry);
  size_t Size() const { return count_; }

 private:
  size_t Home(PVOID block) const;
  void Grow();

  std::vector<Entry> slots_;
  size_t count_ = 0;
};

}  // namespace kd5510::kernel::detail
