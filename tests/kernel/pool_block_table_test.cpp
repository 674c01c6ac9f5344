// The verifier's table of live blocks against a plain map: whatever is
// entered and removed, in whatever order, every block still entered is
// found with its size and tag and every removed one is not.
#include "platform/kernel/pool_block_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

namespace {

using kd5510::kernel::detail::PoolBlockTable;

PVOID Address(uintptr_t n) { return reinterpret_cast<PVOID>(0x10000 + n * 16); }

struct Expected {
  SIZE_T Bytes;
  ULONG Tag;
};

void ExpectSame(PoolBlockTable& table, const std::unordered_map<PVOID, Expected>& model,
                uintptr_t addresses) {
  ASSERT_EQ(table.Size(), model.size());
  for (uintptr_t n = 0; n < addresses; ++n) {
    PoolBlockTable::Entry* entry = table.Find(Address(n));
    auto it = model.find(Address(n));
    if (it == model.end()) {
      ASSERT_EQ(entry, nullptr) << "block " << n << " was removed";
      continue;
    }
    ASSERT_NE(entry, nullptr) << "block " << n << " was entered";
    EXPECT_EQ(entry->Bytes, it->second.Bytes);
    EXPECT_EQ(entry->Tag, it->second.Tag);
  }
}

// Random puts and removals over a few thousand addresses: the table grows
// through several sizes, runs of probes form and are cut by removals.
TEST(PoolBlockTable, MatchesAMapThroughGrowthAndRemovals) {
  std::mt19937 rng(1520);
  constexpr uintptr_t kAddresses = 3000;
  PoolBlockTable table;
  std::unordered_map<PVOID, Expected> model;
  for (int step = 0; step < 40000; ++step) {
    const uintptr_t n = rng() % kAddresses;
    PVOID block = Address(n);
    if (rng() % 3 != 0) {
      const Expected value{static_cast<SIZE_T>(rng() % 2048), static_cast<ULONG>(rng() % 5)};
      table.Put(block, value.Bytes, value.Tag);
      model[block] = value;
    } else if (PoolBlockTable::Entry* entry = table.Find(block)) {
      ASSERT_TRUE(model.count(block)) << "found block " << n << " never entered";
      table.Remove(entry);
      model.erase(block);
    } else {
      ASSERT_FALSE(model.count(block)) << "lost block " << n;
    }
    if (step % 5000 == 0) ExpectSame(table, model, kAddresses);
  }
  ExpectSame(table, model, kAddresses);
  // Emptied, it still answers.
  for (uintptr_t n = 0; n < kAddresses; ++n) {
    if (PoolBlockTable::Entry* entry = table.Find(Address(n))) table.Remove(entry);
  }
  model.clear();
  ExpectSame(table, model, kAddresses);
}

TEST(PoolBlockTable, EmptyTableFindsNothing) {
  PoolBlockTable table;
  EXPECT_EQ(table.Find(Address(1)), nullptr);
  EXPECT_EQ(table.Find(nullptr), nullptr);
  EXPECT_EQ(table.Size(), 0u);
}

}  // namespace
