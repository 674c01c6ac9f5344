/*
 * Owns a namespace descriptor and runs callbacks inside that namespace. Run compares inode numbers
 * to see whether the caller's thread will do; otherwise it starts a thread that calls setns before
 * the work. It joins that thread before returning, so work may capture the caller's locals by
 * reference.
 */
#include "platform/tap/net_namespace.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

namespace kd5510::tap {

namespace {

uint64_t InodeOf(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return 0;
  return static_cast<uint64_t>(info.st_ino);
}

}  // namespace

NetNamespace::NetNamespace(int fd) : fd_(fd) {}

NetNamespace::~NetNamespace() {
  if (fd_ >= 0) close(fd_);
}

// The source is left with -1, so only one object closes the descriptor.
NetNamespace::NetNamespace(NetNamespace&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

NetNamespace& NetNamespace::operator=(NetNamespace&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

uint64_t NetNamespace::Id() const { return fd_ >= 0 ? InodeOf(fd_) : OwnNamespaceId(); }

bool NetNamespace::IsOwn() const { return Id() == OwnNamespaceId(); }

bool NetNamespace::Run(const std::function<void()>& work, std::string* error) const {
  if (fd_ < 0 || IsOwn()) {
    work();
    return true;
  }
  int failure = 0;
  std::thread inside([&] {
    if (setns(fd_, CLONE_NEWNET) != 0) {
      failure = errno;
      return;
    }
    work();
  });
  inside.join();
  if (failure != 0) {
    *error = std::string("cannot enter the interface's network namespace: ") + strerror(failure);
    return false;
  }
  return true;
}

uint64_t OwnNamespaceId() {
  // The first call fixes the answer for the life of the process; 0 stands for an inode that could
  // not be read.
  static const uint64_t id = [] {
    const int fd = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return uint64_t{0};
    const uint64_t inode = InodeOf(fd);
    close(fd);
    return inode;
  }();
  return id;
}

}  // namespace kd5510::tap
