// The ledger of what the driver holds: pool blocks per tag, and counts of
// system threads, handles and device objects (IRPs are counted where their
// ownership is tracked).
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/kernel/pool_block_table.h"
#include "platform/kernel/verifier.h"
#include "platform/kernel/verifier_internal.h"

namespace kd5510::kernel {
namespace {

using detail::PoolBlockTable;

// The pool blocks are spread over shards by address, each with a lock of
// its own, so that the data path's allocation and free of a block per
// frame take one uncontended lock word and no shared mutex. A block is in
// exactly one shard, so a double free, a free of a block never allocated
// and a tag mismatch are found as with one table. Per-tag totals are kept
// per shard and added up when asked for.
constexpr size_t kShards = 64;

struct alignas(64) PoolShard {
  std::atomic<bool> Busy{false};
  PoolBlockTable Blocks;
  std::vector<PoolTagUsage> Tags;  // few tags: a short list beats a tree
};

// The holder runs no call that could wait; the spinner yields if the
// holder was preempted.
class ShardLock {
 public:
  explicit ShardLock(PoolShard& shard) : shard_(shard) {
    for (int spins = 0; shard_.Busy.exchange(true, std::memory_order_acquire); ++spins) {
      while (shard_.Busy.load(std::memory_order_relaxed)) {
        if (++spins > 64) std::this_thread::yield();
      }
    }
  }
  ~ShardLock() { shard_.Busy.store(false, std::memory_order_release); }
  ShardLock(const ShardLock&) = delete;
  ShardLock& operator=(const ShardLock&) = delete;

 private:
  PoolShard& shard_;
};

PoolTagUsage& TagUsage(PoolShard& shard, ULONG tag) {
  for (PoolTagUsage& usage : shard.Tags) {
    if (usage.Tag == tag) return usage;
  }
  shard.Tags.push_back(PoolTagUsage{tag, 0, 0});
  return shard.Tags.back();
}

// The counts other than pool, changed rarely, under one lock.
struct LedgerState {
  std::mutex Lock;
  long Threads = 0;
  long Handles = 0;
  long DeviceObjects = 0;
};

LedgerState& State() {
  static LedgerState s;
  return s;
}

// Never destroyed: a thread may still free a block while the process exits.
PoolShard* Shards() {
  static PoolShard* const shards = new PoolShard[kShards];
  return shards;
}

PoolShard& ShardOf(PVOID block) {
  const uint64_t bits = reinterpret_cast<uintptr_t>(block) >> 4;
  return Shards()[(bits * 0x9E3779B97F4A7C15ull) >> 58];
}
static_assert(kShards == 64, "ShardOf takes the top 6 bits of the hash");

// Every tag's totals over all shards, by tag.
std::map<ULONG, PoolTagUsage> PoolTotals() {
  std::map<ULONG, PoolTagUsage> totals;
  PoolShard* shards = Shards();
  for (size_t i = 0; i < kShards; ++i) {
    ShardLock lock(shards[i]);
    for (const PoolTagUsage& usage : shards[i].Tags) {
      PoolTagUsage& total = totals.try_emplace(usage.Tag, PoolTagUsage{usage.Tag, 0, 0}).first->second;
      total.Bytes += usage.Bytes;
      total.Allocations += usage.Allocations;
    }
  }
  return totals;
}

}  // namespace

std::string PoolTagText(ULONG tag) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    char c = static_cast<char>((tag >> (8 * i)) & 0xFF);
    text += (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  return text;
}

bool Ledger::Empty() const {
  return Pool.empty() && Irps == 0 && Threads == 0 && Handles == 0 && DeviceObjects == 0;
}

std::string Ledger::Describe() const {
  std::string text;
  char line[128];
  for (const PoolTagUsage& usage : Pool) {
    std::snprintf(line, sizeof(line), "pool %s: %zu blocks, %zu bytes\n",
                  PoolTagText(usage.Tag).c_str(), usage.Allocations, usage.Bytes);
    text += line;
  }
  auto count = [&](SIZE_T n, const char* what) {
    if (n == 0) return;
    std::snprintf(line, sizeof(line), "%zu %s\n", n, what);
    text += line;
  };
  count(Irps, "IRPs not freed");
  count(Threads, "system threads still running");
  count(Handles, "handles not closed");
  count(DeviceObjects, "device objects not deleted");
  return text;
}

Ledger GetLedger() {
  Ledger ledger;
  for (const auto& [tag, usage] : PoolTotals()) {
    if (usage.Allocations != 0) ledger.Pool.push_back(usage);
  }
  {
    LedgerState& s = State();
    std::lock_guard<std::mutex> guard(s.Lock);
    ledger.Threads = static_cast<SIZE_T>(s.Threads);
    ledger.Handles = static_cast<SIZE_T>(s.Handles);
    ledger.DeviceObjects = static_cast<SIZE_T>(s.DeviceObjects);
  }
  ledger.Irps = detail::IrpsOutstanding();
  return ledger;
}

PoolTagUsage GetPoolUsage(ULONG tag) {
  const std::map<ULONG, PoolTagUsage> totals = PoolTotals();
  auto it = totals.find(tag);
  return it == totals.end() ? PoolTagUsage{tag, 0, 0} : it->second;
}

bool CheckNoLeaks(const char* when) {
  Ledger ledger = GetLedger();
  if (ledger.Empty()) return true;
  VerifierFail(std::string("still outstanding ") + when + ":\n" + ledger.Describe());
  return false;
}

namespace detail {

void PoolRecord(PVOID block, SIZE_T bytes, ULONG tag) {
  PoolShard& shard = ShardOf(block);
  ShardLock lock(shard);
  shard.Blocks.Put(block, bytes, tag);
  PoolTagUsage& usage = TagUsage(shard, tag);
  usage.Bytes += bytes;
  usage.Allocations += 1;
}

bool PoolForget(PVOID block, ULONG tag, bool checkTag, const char* call, SIZE_T* bytes) {
  if (block == nullptr) {
    Failf("%s of a null pointer", call);
    return false;
  }
  PoolShard& shard = ShardOf(block);
  bool known = false;
  ULONG actualTag = 0;
  {
    ShardLock lock(shard);
    PoolBlockTable::Entry* entry = shard.Blocks.Find(block);
    if (entry != nullptr) {
      known = true;
      actualTag = entry->Tag;
      if (!checkTag || actualTag == tag) {
        PoolTagUsage& usage = TagUsage(shard, actualTag);
        if (bytes != nullptr) *bytes = entry->Bytes;
        usage.Bytes -= entry->Bytes;
        usage.Allocations -= 1;
        shard.Blocks.Remove(entry);
        return true;
      }
    }
  }
  if (!known) {
    Failf("%s of %p, which is not an allocated pool block (freed twice, or never allocated)",
          call, block);
  } else {
    Failf("%s of %p with tag '%s', but it was allocated with tag '%s'", call, block,
          PoolTagText(tag).c_str(), PoolTagText(actualTag).c_str());
  }
  return false;
}

void CountThreads(int delta) {
  LedgerState& s = State();
  std::lock_guard<std::mutex> guard(s.Lock);
  s.Threads += delta;
}

void CountHandles(int delta) {
  LedgerState& s = State();
  std::lock_guard<std::mutex> guard(s.Lock);
  s.Handles += delta;
}

void CountDeviceObjects(int delta) {
  LedgerState& s = State();
  std::lock_guard<std::mutex> guard(s.Lock);
  s.DeviceObjects += delta;
}

}  // namespace detail
}  // namespace kd5510::kernel
