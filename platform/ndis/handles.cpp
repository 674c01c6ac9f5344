#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <unordered_map>

#include "platform/kernel/irql.h"
#include "platform/kernel/verifier.h"
#include "platform/ndis/ndis_internal.h"

namespace kd5510::ndis::detail {

namespace {

struct HandleTable {
  std::mutex Lock;
  std::unordered_map<const void*, HandleKind> Live;
};

HandleTable& Table() {
  static HandleTable table;
  return table;
}

}  // namespace

void TrackHandle(const void* handle, HandleKind kind) {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> lock(t.Lock);
  t.Live[handle] = kind;
}

void ForgetHandle(const void* handle) {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> lock(t.Lock);
  t.Live.erase(handle);
}

bool IsLiveHandle(const void* handle, HandleKind kind) {
  if (handle == nullptr) return false;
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
