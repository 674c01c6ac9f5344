// Who may reach the host's sockets, and where they live. The control
// endpoints and the host's admin socket share one rule: a sequenced-packet
// socket of mode 0600 in a directory of mode 0700 that belongs to the
// host's user, and a peer that is root or that same user.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace kd5510::ndis {

class RefusalLog;

// Creates `dir` (with missing parents) mode 0700, or checks an existing
// one: a real directory, owned by the effective user, closed to group and
// others. An existing directory is never loosened or tightened: one that
// others can reach is refused. False with `error` set otherwise.
bool PrepareEndpointDirectory(const std::string& dir, std::string* error);

// A listening SOCK_SEQPACKET socket at `path`, mode 0600, which appears
// there only once it listens. A socket file already there (left by a host
// that ended without removing it) is replaced; any other kind of file is
// refused. Returns the descriptor (close-on-exec) or -1 with `error` set.
int ListenAtEndpoint(const std::string& path, std::string* error);

struct PeerIdentity {
  uid_t uid = 0;
  pid_t pid = 0;
};

// The connected peer's credentials as the kernel recorded them at connect.
bool GetPeerIdentity(int fd, PeerIdentity* peer);

// Root and the host's own effective user are served; nobody else.
bool PeerIsAllowed(const PeerIdentity& peer);

// Accepts one connection on `listenFd` (close-on-exec) and applies the
// access rule. Returns the connection, or -1 when there was nothing to
// accept or the peer was refused; a refusal goes to `refusals`.
int AcceptAllowedPeer(int listenFd, RefusalLog& refusals);

// The I/O layer's log: one line per call, to stderr unless a sink is set.
using EndpointLogSink = std::function<void(std::string_view line)>;
// Installs `sink` (null: stderr) and returns the previous one.
EndpointLogSink SetEndpointLogSink(EndpointLogSink sink);
void EndpointLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace kd5510::ndis
