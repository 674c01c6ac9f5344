// The process's handles: each names an open file or a control-endpoint
// connection. Handle values are never reused, so a handle closed twice or
// used after its close is refused instead of reaching another object.
#pragma once

#include <memory>
#include <mutex>

#include "platform/win32/win32_types.h"

namespace kd5510::win32 {

enum class HandleKind { File, Device };

// Owns one descriptor. A handle closed while another thread still uses it
// keeps the descriptor until that use ends, so the number cannot be reused
// under it.
class HandleObject {
 public:
  HandleObject(HandleKind kind, int fd) : kind_(kind), fd_(fd) {}
  ~HandleObject();
  HandleObject(const HandleObject&) = delete;
  HandleObject& operator=(const HandleObject&) = delete;

  HandleKind Kind() const { return kind_; }
  int Fd() const { return fd_; }
  // One request or file operation at a time per handle: replies on a
  // connection arrive in order, and a file's position is shared.
  std::mutex& OperationLock() { return operationLock_; }

 private:
  HandleKind kind_;
  int fd_;
  std::mutex operationLock_;
};

// Registers an object and returns its new handle value.
HANDLE InsertHandle(std::shared_ptr<HandleObject> object);
// The object of a live handle, or null.
std::shared_ptr<HandleObject> LookupHandle(HANDLE handle);
// Unregisters a handle; returns its object, or null if it was not live.
std::shared_ptr<HandleObject> RemoveHandle(HANDLE handle);

}  // namespace kd5510::win32
