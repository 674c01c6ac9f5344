#include "tool/efuse/adapter_claim.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/device_dir.h"
#include "common/device_names.h"

namespace kd5510 {

namespace {

// Tools of other users share the adapter's lock file.
constexpr mode_t CLAIM_FILE_MODE = 0666;

}  // namespace

std::string AdapterClaimPath(int slot) {
  // A dot name: nothing that watches the directory for endpoints takes it
  // for one.
  return DeviceEndpointPath("." + DeviceBaseName(static_cast<unsigned>(slot)) + ".lock");
}

AdapterClaim::~AdapterClaim() { Release(); }

ClaimResult AdapterClaim::Take(int slot) {
  Release();
  const std::string path = AdapterClaimPath(slot);
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, CLAIM_FILE_MODE);
  if (fd >= 0) {
    fchmod(fd, CLAIM_FILE_MODE);  // past the umask; fails harmlessly on another's file
  } else {
    // Made by another user in a directory this one cannot write: a read
    // descriptor locks as well.
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  }
  if (fd < 0) return ClaimResult::Unavailable;
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const bool busy = errno == EWOULDBLOCK;
    close(fd);
    return busy ? ClaimResult::Busy : ClaimResult::Unavailable;
  }
  m_fd = fd;
  return ClaimResult::Held;
}

void AdapterClaim::Release() {
  if (m_fd < 0) return;
  close(m_fd);  // lets go of the lock
  m_fd = -1;
}

}  // namespace kd5510
