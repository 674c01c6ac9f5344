// The ledger of what the driver holds: pool blocks per tag, and counts of
// system threads, handles and device objects (IRPs are counted where their
// ownership is tracked).
#include <cstdio>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/kernel/verifier.h"
#include "platform/kernel/verifier_internal.h"

namespace kd5510::kernel {
namespace {

struct PoolBlock {
  SIZE_T Bytes;
  ULONG Tag;
};

using BlockMap = std::unordered_map<PVOID, PoolBlock>;

// One lock for the ledger's tables; nothing is called with it held.
struct LedgerState {
  std::mutex Lock;
  BlockMap Blocks;
  // Entries of freed blocks, kept for the next allocations so that
  // recording a block costs no allocation of its own (a received frame
  // allocates one block and frees it again).
  std::vector<BlockMap::node_type> SpareEntries;
  std::map<ULONG, PoolTagUsage> Tags;
  long Threads = 0;
  long Handles = 0;
  long DeviceObjects = 0;
};

LedgerState& State() {
  static LedgerState s;
  return s;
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
  {
    LedgerState& s = State();
    std::lock_guard<std::mutex> guard(s.Lock);
    for (const auto& [tag, usage] : s.Tags) {
      if (usage.Allocations != 0) ledger.Pool.push_back(usage);
    }
    ledger.Threads = static_cast<SIZE_T>(s.Threads);
    ledger.Handles = static_cast<SIZE_T>(s.Handles);
    ledger.DeviceObjects = static_cast<SIZE_T>(s.DeviceObjects);
  }
  ledger.Irps = detail::IrpsOutstanding();
  return ledger;
}

PoolTagUsage GetPoolUsage(ULONG tag) {
  LedgerState& s = State();
  std::lock_guard<std::mutex> guard(s.Lock);
  auto it = s.Tags.find(tag);
  if (it == s.Tags.end()) return PoolTagUsage{tag, 0, 0};
  return it->second;
}

bool CheckNoLeaks(const char* when) {
  Ledger ledger = GetLedger();
  if (ledger.Empty()) return true;
  VerifierFail(std::string("still outstanding ") + when + ":\n" + ledger.Describe());
  return false;
}

namespace detail {

void PoolRecord(PVOID block, SIZE_T bytes, ULONG tag) {
  LedgerState& s = State();
  std::lock_guard<std::mutex> guard(s.Lock);
  if (s.SpareEntries.empty()) {
    s.Blocks[block] = PoolBlock{bytes, tag};
  } else {
    BlockMap::node_type entry = std::move(s.SpareEntries.back());
    s.SpareEntries.pop_back();
    entry.key() = block;
    entry.mapped() = PoolBlock{bytes, tag};
    const auto inserted = s.Blocks.insert(std::move(entry));
    if (!inserted.inserted) inserted.position->second = PoolBlock{bytes, tag};
  }
  PoolTagUsage& usage = s.Tags.try_emplace(tag, PoolTagUsage{tag, 0, 0}).first->second;
  usage.Bytes += bytes;
  usage.Allocations += 1;
}

bool PoolForget(PVOID block, ULONG tag, bool checkTag, const char* call, SIZE_T* bytes) {
  if (block == nullptr) {
    Failf("%s of a null pointer", call);
    return false;
  }
  LedgerState& s = State();
  bool known = false;
  ULONG actualTag = 0;
  {
    std::lock_guard<std::mutex> guard(s.Lock);
    auto it = s.Blocks.find(block);
    if (it != s.Blocks.end()) {
      known = true;
      actualTag = it->second.Tag;
      if (!checkTag || actualTag == tag) {
        PoolTagUsage& usage = s.Tags[actualTag];
        if (bytes != nullptr) *bytes = it->second.Bytes;
        usage.Bytes -= it->second.Bytes;
        usage.Allocations -= 1;
        constexpr size_t kSpareEntries = 4096;
        if (s.SpareEntries.size() < kSpareEntries) {
          s.SpareEntries.push_back(s.Blocks.extract(it));
        } else {
          s.Blocks.erase(it);
        }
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
