/*
 * Opens a fresh connection to the admin socket, sends one short command and reports whether any
 * reply byte came back. Every failure on the way gives false, so a caller can simply try again.
 */
#include "tests/support/host/admin_probe.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace kd5510::testing {
namespace {

constexpr time_t kReplyWaitSeconds = 10;

}  // namespace

bool AdminAnswers(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Equal length is refused too, as the path's NUL must also fit.
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  timeval limit{};
  limit.tv_sec = kReplyWaitSeconds;
  bool answered = false;
  // The receive limit is set before anything is sent, so a host that accepts but stays silent
  // costs 10 seconds, not a hang.
  if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0 &&
      connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    static const char kCommand[] = "query";  // sent with its NUL
    char reply[4096];
    answered = send(fd, kCommand, sizeof kCommand, MSG_NOSIGNAL) == sizeof kCommand &&
               recv(fd, reply, sizeof reply, 0) >= 1;
  }
  close(fd);
  return answered;
}

}  // namespace kd5510::testing
