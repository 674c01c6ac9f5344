/*
 * Sets up the directory and sockets through which control endpoints are reached, decides which
 * peers are let in, and writes the endpoint log. Access rests on two layers: a 0700 directory with
 * 0600 sockets, and a credential check on each accepted connection. PrepareEndpointDirectory has
 * to pass before ListenAtEndpoint, which relies on the directory's mode while it binds;
 * AcceptAllowedPeer then takes connections from the resulting socket. Setup failures go to the
 * caller's error string, refused peers to the RefusalLog.
 */
#include "platform/ndis/endpoint_access.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/ndis/refusal_log.h"

namespace kd5510::ndis {

namespace {

constexpr mode_t kDirectoryMode = 0700;
constexpr mode_t kSocketMode = 0600;
constexpr int kListenBacklog = 16;
constexpr useconds_t kAcceptRetryMicroseconds = 100000;
constexpr char kPassingSuffix[] = ".new";

// Reads errno, so it must run before a close or unlink can change it.
std::string ErrnoText(const char* what, const std::string& path) {
  return std::string(what) + " " + path + ": " + std::strerror(errno);
}

struct LogState {
  std::mutex Lock;
  EndpointLogSink Sink;
};

LogState& Log() {
  static LogState state;
  return state;
}

}  // namespace

bool PrepareEndpointDirectory(const std::string& dir, std::string* error) {
  if (dir.empty()) {
    *error = "no device directory";
    return false;
  }
  struct stat info {};
  // lstat does not follow a symbolic link, so a link to a directory fails the directory test
  // below.
  if (lstat(dir.c_str(), &info) != 0) {
    if (errno != ENOENT) {
      *error = ErrnoText("cannot examine", dir);
      return false;
    }
    const std::filesystem::path parent = std::filesystem::path(dir).parent_path();
    std::error_code ignored;
    // An error here is ignored because mkdir then fails and reports it. mkdir's EEXIST is
    // accepted, as another process may have made the directory first; the checks below judge it
    // either way.
    if (!parent.empty()) std::filesystem::create_directories(parent, ignored);
    if (mkdir(dir.c_str(), kDirectoryMode) != 0 && errno != EEXIST) {
      *error = ErrnoText("cannot create", dir);
      return false;
    }
    if (lstat(dir.c_str(), &info) != 0) {
      *error = ErrnoText("cannot examine", dir);
      return false;
    }
  }
  if (!S_ISDIR(info.st_mode)) {
    *error = dir + " is not a directory";
    return false;
  }
  if (info.st_uid != geteuid()) {
    *error = dir + " belongs to uid " + std::to_string(info.st_uid) + ", not to this user";
    return false;
  }
  // Any group or other bit is refused: 0750 & 077 is 050, while 0700 & 077 is 0.
  if ((info.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(info.st_mode & 0777));
    *error = dir + " is open to other users (mode " + mode + "); it must be mode 0700";
    return false;
  }
  return true;
}

int ListenAtEndpoint(const std::string& path, std::string* error) {
  // Bound and listening under a passing name first, then renamed into
  // place: whoever finds the socket can connect at once.
  const std::string passing = path + kPassingSuffix;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The equal case is refused too, to leave room for the final zero byte: a sun_path of 108 bytes
  // takes 107 characters, which is 103 for path plus the suffix.
  if (passing.size() >= sizeof address.sun_path) {
    *error = "socket path too long: " + path;
    return -1;
  }
  std::memcpy(address.sun_path, passing.c_str(), passing.size() + 1);

  struct stat info {};
  if (lstat(path.c_str(), &info) == 0 && !S_ISSOCK(info.st_mode)) {
    *error = path + " exists and is not a socket";
    return -1;
  }
  if (lstat(passing.c_str(), &info) == 0) {
    if (!S_ISSOCK(info.st_mode)) {
      *error = passing + " exists and is not a socket";
      return -1;
    }
    unlink(passing.c_str());
  }

  // SOCK_SEQPACKET keeps message boundaries, so one receive yields one request.
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = ErrnoText("cannot make a socket for", path);
    return -1;
  }
  // Between bind and chmod the socket has the umask's mode; the directory
  // (0700) keeps everybody else out meanwhile.
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    *error = ErrnoText("cannot bind", passing);
    close(fd);
    return -1;
  }
  // A socket left at `path` by a host that ended without removing it is
  // replaced by the rename.
  if (chmod(passing.c_str(), kSocketMode) != 0 || listen(fd, kListenBacklog) != 0 ||
      rename(passing.c_str(), path.c_str()) != 0) {
    *error = ErrnoText("cannot listen at", path);
    close(fd);
    unlink(passing.c_str());
    return -1;
  }
  return fd;
}

bool GetPeerIdentity(int fd, PeerIdentity* peer) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
      length != sizeof credentials) {
    return false;
  }
  peer->uid = credentials.uid;
  peer->pid = credentials.pid;
  return true;
}

bool PeerIsAllowed(const PeerIdentity& peer) { return peer.uid == 0 || peer.uid == geteuid(); }

// Returns a descriptor the caller must close, or -1 when there is nothing to serve, whether accept
// failed or the peer was turned away.
int AcceptAllowedPeer(int listenFd, RefusalLog& refusals) {
  const char* what = refusals.What().c_str();
  const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) {
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      // The connection stays queued; pause instead of spinning on it.
      EndpointLog("%s: cannot accept a connection: %s", what, std::strerror(errno));
      usleep(kAcceptRetryMicroseconds);
    }
    return -1;
  }
  PeerIdentity peer;
  if (!GetPeerIdentity(fd, &peer)) {
    refusals.Refused(" whose credentials cannot be read");
    close(fd);
    return -1;
  }
  if (!PeerIsAllowed(peer)) {
    refusals.Refused(" from uid " + std::to_string(peer.uid) + " (pid " + std::to_string(peer.pid) + ")");
    close(fd);
    return -1;
  }
  return fd;
}

// Returns the sink it replaces, so a caller can put it back later; with an empty sink, lines go to
// stderr.
EndpointLogSink SetEndpointLogSink(EndpointLogSink sink) {
  LogState& state = Log();
  std::lock_guard<std::mutex> lock(state.Lock);
  EndpointLogSink previous = std::move(state.Sink);
  state.Sink = std::move(sink);
  return previous;
}

void EndpointLog(const char* format, ...) {
  // Longer lines are cut to 511 characters.
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  LogState& state = Log();
  // Held while the sink runs, so lines come out one at a time. A sink must not call EndpointLog or
  // SetEndpointLogSink, which would lock the same mutex again.
  std::lock_guard<std::mutex> lock(state.Lock);
  if (state.Sink) {
    state.Sink(line);
  } else {
    std::fprintf(stderr, "%s\n", line);
  }
}

}  // namespace kd5510::ndis
