// A network namespace held open by its descriptor, and work run inside it.
// Interfaces can be moved between namespaces at any time; a socket or a
// TAP device belongs to the namespace of the thread that made it, so the
// host makes them on a short-lived thread that has entered the namespace
// first, and never changes the namespace of its own threads.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace kd5510::tap {

class NetNamespace {
 public:
  // No namespace: work runs in the process's own.
  NetNamespace() = default;
  // Takes ownership of a namespace descriptor (from TUNGETDEVNETNS or an
  // open of /proc/.../ns/net).
  explicit NetNamespace(int fd);
  ~NetNamespace();
  NetNamespace(NetNamespace&& other) noexcept;
  NetNamespace& operator=(NetNamespace&& other) noexcept;
  NetNamespace(const NetNamespace&) = delete;
  NetNamespace& operator=(const NetNamespace&) = delete;

  bool IsSet() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  // The namespace's identity (its inode); the process's own when not set.
  uint64_t Id() const;
  // True when this is the namespace the process runs in.
  bool IsOwn() const;

  // Runs `work` inside the namespace, on a thread of its own, and waits
  // for it; runs it on the caller's thread when not set. False with
  // `error` set when the namespace cannot be entered (work not run).
  bool Run(const std::function<void()>& work, std::string* error) const;

 private:
  int fd_ = -1;
};

// The identity of the namespace the process runs in.
uint64_t OwnNamespaceId();

}  // namespace kd5510::tap
