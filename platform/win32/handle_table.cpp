/*
 * Maps opaque handle values to shared HandleObjects in one process-wide table guarded by a single
 * mutex. Lookups hand out shared references, so an object removed during a call lives until that
 * call lets go of it, and its destructor then closes the descriptor.
 */
#include "platform/win32/handle_table.h"

#include <unordered_map>

#include <unistd.h>

namespace kd5510::win32 {

namespace {

// Handle values step by 4 from 0x100, clear of null and INVALID_HANDLE_VALUE.
constexpr uintptr_t FIRST_HANDLE_VALUE = 0x100;
constexpr uintptr_t HANDLE_VALUE_STEP = 4;

struct HandleTable {
  std::mutex lock;
  uintptr_t nextValue = FIRST_HANDLE_VALUE;
  std::unordered_map<uintptr_t, std::shared_ptr<HandleObject>> objects;
};

HandleTable& Table() {
  static HandleTable* table = new HandleTable;  // outlives static destructors
  return *table;
}

}  // namespace

HandleObject::~HandleObject() {
  if (fd_ >= 0) close(fd_);
}

// Values only count up (0x100, 0x104, 0x108), so a closed handle does not come to name a newer
// object.
HANDLE InsertHandle(std::shared_ptr<HandleObject> object) {
  HandleTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  uintptr_t value = table.nextValue;
  table.nextValue += HANDLE_VALUE_STEP;
  table.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<HandleObject> LookupHandle(HANDLE handle) {
  HandleTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  auto found = table.objects.find(reinterpret_cast<uintptr_t>(handle));
  if (found == table.objects.end()) return nullptr;
  return found->second;
}

// The reference is moved out to the caller, so a close triggered by dropping it runs outside the
// table lock.
std::shared_ptr<HandleObject> RemoveHandle(HANDLE handle) {
  HandleTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  auto found = table.objects.find(reinterpret_cast<uintptr_t>(handle));
  if (found == table.objects.end()) return nullptr;
  std::shared_ptr<HandleObject> object = std::move(found->second);
  table.objects.erase(found);
  return object;
}

}  // namespace kd5510::win32
