/*
 * Probes for the right to create interfaces without creating one: it opens and closes
 * /dev/net/tun, then reads the effective capabilities. The device comes first, so a missing one is
 * reported even to a process without CAP_NET_ADMIN.
 */
#include "platform/tap/tap_rights.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kd5510::tap {

namespace {

bool HoldsNetAdmin() {
  __user_cap_header_struct header{};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  header.pid = 0;
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  // Capabilities are spread over 32-bit words: CAP_NET_ADMIN is 12, hence word 0, bit 12.
  return (data[CAP_NET_ADMIN / 32].effective & (1u << (CAP_NET_ADMIN % 32))) != 0;
}

}  // namespace

bool MayCreateInterfaces(std::string* why) {
  const int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    const int code = errno;
    *why = code == ENOENT ? "/dev/net/tun is missing (no TUN/TAP support here)"
                          : std::string("cannot open /dev/net/tun: ") + strerror(code);
    return false;
  }
  close(fd);
  if (!HoldsNetAdmin()) {
    *why = "creating network interfaces needs root or CAP_NET_ADMIN";
    return false;
  }
  return true;
}

}  // namespace kd5510::tap
