#include "platform/kernel/pool_block_table.h"

#include <cstdint>

namespace kd5510::kernel::detail {
namespace {

constexpr size_t kFirstCapacity = 64;  // a power of two, as every capacity

}  // namespace

size_t PoolBlockTable::Home(PVOID block) const {
  // Blocks are at least 16-byte aligned; the multiplier spreads the rest.
  const uint64_t bits = reinterpret_cast<uintptr_t>(block) >> 4;
  return static_cast<size_t>((bits * 0xC2B2AE3D27D4EB4Full) >> 32) & (slots_.size() - 1);
}

void PoolBlockTable::Grow() {
  std::vector<Entry> old = std::move(slots_);
  slots_.assign(old.empty() ? kFirstCapacity : old.size() * 2, Entry{nullptr, 0, 0});
  count_ = 0;
  for (const Entry& entry : old) {
    if (entry.Block != nullptr) Put(entry.Block, entry.Bytes, entry.Tag);
  }
}

void PoolBlockTable::Put(PVOID block, SIZE_T bytes, ULONG tag) {
  // At most half full, so probes stay short and an empty slot is always found.
  if ((count_ + 1) * 2 > slots_.size()) Grow();
  const size_t mask = slots_.size() - 1;
  for (size_t at = Home(block);; at = (at + 1) & mask) {
    Entry& entry = slots_[at];
    if (entry.Block == block) {
      entry.Bytes = bytes;
      entry.Tag = tag;
      return;
    }
    if (entry.Block == nullptr) {
      entry = Entry{block, bytes, tag};
      ++count_;
      return;
    }
  }
}

PoolBlockTable::Entry* PoolBlockTable::Find(PVOID block) {
  if (slots_.empty() || block == nullptr) return nullptr;
  const size_t mask = slots_.size() - 1;
  for (size_t at = Home(block);; at = (at + 1) & mask) {
    Entry& entry = slots_[at];
    if (entry.Block == block) return &entry;
    if (entry.Block == nullptr) return nullptr;
  }
}

void PoolBlockTable::Remove(Entry* entry) {
  const size_t mask = slots_.size() - 1;
  size_t hole = static_cast<size_t>(entry - slots_.data());
  slots_[hole].Block = nullptr;
  --count_;
  // Every entry after the hole, up to the next empty slot, moves into the
  // hole when its home does not lie between the hole and where it sits.
  for (size_t at = (hole + 1) & mask; slots_[at].Block != nullptr; at = (at + 1) & mask) {
    const size_t home = Home(slots_[at].Block);
    const bool homeInRun = hole <= at ? (hole < home && home <= at) : (hole < home || home <= at);
    if (homeInRun) continue;
    slots_[hole] = slots_[at];
    slots_[at].Block = nullptr;
    hole = at;
  }
}

}  // namespace kd5510::kernel::detail
