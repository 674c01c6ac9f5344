#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <unordered_map>

#include "platform/kernel/irql.h"
#include "platform/kernel/verifier.h"
#include "platform/ndis/ndis_internal.h"

namespace kd5510::ndis::detail {

namespace {

// The data path asks whether a pool or an adapter handle is live several
// times for every packet, from several threads at once. Besides the table
// changed under the lock, each handle has a slot in an open-addressed array
// of words read without a lock: the handle's address with its kind in the
// low bits (handles are records in pool, so their low bits are clear). A
// handle whose low bits are not clear is looked up under the lock instead.
constexpr size_t kSlots = 4096;  // far more than the handles ever live at once
constexpr uintptr_t kKindBits = 7;
constexpr uintptr_t kEmpty = 0;
constexpr uintptr_t kRemoved = 1;  // a slot whose handle went: probing goes on past it

// The words read without a lock live outside the table, constant-
// initialised, so the data path's check reaches them without a call.
struct HandleSlots {
  std::atomic<uintptr_t> Slots[kSlots] = {};
  std::atomic<bool> Unslotted{false};  // some live handle has no slot
};
constinit HandleSlots g_slots;

struct HandleTable {
  std::mutex Lock;
  std::unordered_map<const void*, HandleKind> Live;
  std::atomic<uintptr_t> (&Slots)[kSlots] = g_slots.Slots;
  std::atomic<bool>& Unslotted = g_slots.Unslotted;
};

HandleTable& Table() {
  static HandleTable table;
  return table;
}

// Kinds are stored plus 2, so that no live slot reads as kEmpty or kRemoved.
uintptr_t SlotValue(const void* handle, HandleKind kind) {
  return reinterpret_cast<uintptr_t>(handle) | (static_cast<uintptr_t>(kind) + 2);
}

bool Slottable(const void* handle) {
  return (reinterpret_cast<uintptr_t>(handle) & kKindBits) == 0 &&
         static_cast<uintptr_t>(HandleKind::BufferPool) + 2 <= kKindBits;
}

size_t Home(const void* handle) {
  return (reinterpret_cast<uintptr_t>(handle) >> 4) * 0x9E3779B97F4A7C15ull % kSlots;
}

// The slot holding `handle`, or kSlots. Lock held.
size_t FindSlotLocked(HandleTable& t, const void* handle) {
  for (size_t i = 0, at = Home(handle); i < kSlots; ++i, at = (at + 1) % kSlots) {
    const uintptr_t value = t.Slots[at].load(std::memory_order_relaxed);
    if (value == kEmpty) return kSlots;
    if (value != kRemoved && (value & ~kKindBits) == reinterpret_cast<uintptr_t>(handle)) {
      return at;
    }
  }
  return kSlots;
}

// Lock held; false when every slot is taken.
bool PutSlotLocked(HandleTable& t, const void* handle, HandleKind kind) {
  size_t at = FindSlotLocked(t, handle);
  if (at == kSlots) {
    for (size_t i = 0, probe = Home(handle); i < kSlots; ++i, probe = (probe + 1) % kSlots) {
      const uintptr_t value = t.Slots[probe].load(std::memory_order_relaxed);
      if (value == kEmpty || value == kRemoved) {
        at = probe;
        break;
      }
    }
  }
  if (at == kSlots) return false;
  t.Slots[at].store(SlotValue(handle, kind), std::memory_order_release);
  return true;
}

}  // namespace

void TrackHandle(const void* handle, HandleKind kind) {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> lock(t.Lock);
  t.Live[handle] = kind;
  if (!Slottable(handle) || !PutSlotLocked(t, handle, kind)) {
    t.Unslotted.store(true, std::memory_order_release);
  }
}

void ForgetHandle(const void* handle) {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> lock(t.Lock);
  t.Live.erase(handle);
  const size_t at = FindSlotLocked(t, handle);
  if (at != kSlots) t.Slots[at].store(kRemoved, std::memory_order_release);
}

bool IsLiveHandle(const void* handle, HandleKind kind) {
  if (handle == nullptr) return false;
  if (Slottable(handle)) {
    const uintptr_t wanted = SlotValue(handle, kind);
    for (size_t i = 0, at = Home(handle); i < kSlots; ++i, at = (at + 1) % kSlots) {
      const uintptr_t value = g_slots.Slots[at].load(std::memory_order_acquire);
      if (value == wanted) return true;
      if (value == kEmpty) break;
      // The same handle under another kind: not live as this kind.
      if (value != kRemoved && (value & ~kKindBits) == reinterpret_cast<uintptr_t>(handle)) {
        return false;
      }
    }
    if (!g_slots.Unslotted.load(std::memory_order_acquire)) return false;
  }
  HandleTable& t = Table();
  std::lock_guard<std::mutex> lock(t.Lock);
  auto it = t.Live.find(handle);
  return it != t.Live.end() && it->second == kind;
}

NdisWrapper* FindWrapper(PDRIVER_OBJECT driverObject) {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> lock(t.Lock);
  for (const auto& [handle, kind] : t.Live) {
    if (kind != HandleKind::Wrapper) continue;
    auto* wrapper = static_cast<NdisWrapper*>(const_cast<void*>(handle));
    if (wrapper->DriverObject == driverObject) return wrapper;
  }
  return nullptr;
}

std::mutex& DeviceListLock() {
  static std::mutex lock;
  return lock;
}

void Failf(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  kernel::VerifierFail(text);
}

bool RequirePassive(const char* call) {
  KIRQL irql = KeGetCurrentIrql();
  if (irql == PASSIVE_LEVEL) return true;
  Failf("%s called at IRQL %u; it runs at PASSIVE_LEVEL only", call, irql);
  return false;
}

}  // namespace kd5510::ndis::detail
