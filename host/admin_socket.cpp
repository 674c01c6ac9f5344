/*
 * Carries admin commands over a Unix socket, one message each way per connection. SendAdminRequest
 * packs the words, sends them and blocks for the reply; in the host, Loop polls the listener, a
 * wake descriptor and the waiting clients, and ServeConnection decodes a request, runs the handler
 * and answers. The handler runs on Loop's thread, so a long command delays the other clients.
 * Close ends that thread through the wake descriptor, and the descriptors are closed only after it
 * has been joined.
 */
#include "host/admin_socket.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "common/device_dir.h"
#include "host/log/host_log.h"
#include "platform/ndis/endpoint_access.h"
#include "platform/ndis/refusal_log.h"

namespace kd5510::host {

namespace {

// Room for the longest answer a command prints.
constexpr size_t kMaxAdminReply = 64 * 1024;
// A client that connects and says nothing is dropped after this long.
constexpr int kRequestWaitMs = 10'000;
// Clients connected and not yet heard from; one more is refused.
constexpr size_t kMaxWaitingClients = 32;

// Has to stay equal to kCtlUsage in host/admin_commands.h, so that a malformed request exits like
// a wrong command.
constexpr int kExitUsage = 2;

// Ends every word with a NUL, which keeps empty words: {"link", "0", "up"} becomes 5 + 2 + 3 = 10
// bytes.
std::string EncodeWords(const std::vector<std::string>& words) {
  std::string message;
  for (const std::string& word : words) {
    message += word;
    message.push_back('\0');
  }
  return message;
}

// False for a message whose last word is not ended, or with a NUL inside
// what should be a word boundary only.
bool DecodeWords(const char* message, size_t size, std::vector<std::string>* words) {
  // The size is tested first, since size - 1 would wrap around for an empty message.
  if (size == 0 || message[size - 1] != '\0') return false;
  size_t start = 0;
  for (size_t i = 0; i < size; ++i) {
    if (message[i] == '\0') {
      words->emplace_back(message + start, i - start);
      start = i + 1;
    }
  }
  return true;
}

// MSG_NOSIGNAL turns a peer that has gone into an error return instead of a SIGPIPE, which would
// by default end the process. Only a message sent in full counts as success.
bool SendMessage(int fd, const std::string& bytes, int flags = 0) {
  ssize_t sent;
  do {
    sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | flags);
  } while (sent < 0 && errno == EINTR);
  return sent == static_cast<ssize_t>(bytes.size());
}

std::string EncodeReply(const AdminReply& reply) {
  std::string bytes(1, static_cast<char>(reply.exitCode & 0xFF));
  // Cuts the text to 65535 bytes, so that with the status byte the message fills kMaxAdminReply at
  // most.
  bytes += reply.text.substr(0, kMaxAdminReply - 1);
  return bytes;
}

}  // namespace

std::string AdminSocketPath(const std::string& deviceDir) {
  return deviceDir + "/" + HOST_ADMIN_SOCKET_NAME;
}

std::unique_ptr<AdminServer> AdminServer::Open(const std::string& deviceDir,
                                               AdminHandler handler, std::string* error) {
  const int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd < 0) {
    *error = std::string("cannot make an event descriptor: ") + std::strerror(errno);
    return nullptr;
  }
  const std::string path = AdminSocketPath(deviceDir);
  const int listenFd = ndis::ListenAtEndpoint(path, error);
  if (listenFd < 0) {
    // No server owns the descriptor yet, so it is closed here; once constructed, the server's
    // destructor closes both.
    close(wakeFd);
    return nullptr;
  }
  std::unique_ptr<AdminServer> server(
      new AdminServer(path, listenFd, wakeFd, std::move(handler)));
  // Started after the constructor has finished, so Loop finds its fields set. The raw pointer
  // stays valid because the destructor joins the thread before the fields go.
  server->thread_ = std::thread([raw = server.get()] { raw->Loop(); });
  return server;
}

AdminServer::AdminServer(std::string path, int listenFd, int wakeFd, AdminHandler handler)
    : path_(std::move(path)), listenFd_(listenFd), wakeFd_(wakeFd), handler_(std::move(handler)) {}

AdminServer::~AdminServer() {
  // Must come first: Loop uses both descriptors until it is joined.
  Close();
  close(listenFd_);
  close(wakeFd_);
}

void AdminServer::Close() {
  // Held through the join, so a second caller returns only when the thread has ended. The handler
  // must not call Close, as its thread would then join itself.
  std::lock_guard<std::mutex> lock(closeLock_);
  if (closed_) return;
  closed_ = true;
  // Goes before the wake-up, so new clients fail to connect at once instead of queueing at a
  // listener that is no longer served.
  unlink(path_.c_str());
  // An eventfd takes an eight-byte number; a nonzero one makes it readable and ends the poll.
  const uint64_t one = 1;
  if (write(wakeFd_, &one, sizeof one) != static_cast<ssize_t>(sizeof one)) {
    HostError("cannot stop the admin socket's thread: %s", std::strerror(errno));
  }
  thread_.join();
}

void AdminServer::Loop() {
  // Clients connected and not yet heard from, each with the time it is
  // dropped at. Waiting on all of them at once, a client that says nothing
  // holds up nobody; commands still run one at a time, on this thread.
  struct Waiting {
    int fd;
    std::chrono::steady_clock::time_point dropAt;
  };
  std::vector<Waiting> waiting;
  ndis::RefusalLog refusals(HOST_ADMIN_SOCKET_NAME);
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    int timeoutMs = refusals.PollTimeoutMs();
    for (const Waiting& client : waiting) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(client.dropAt - now).count();
      // The cast drops fractions of a millisecond; adding one keeps poll from waking just before
      // the deadline and spinning. A passed deadline gives 0, no wait.
      const int ms = left < 0 ? 0 : static_cast<int>(left) + 1;
      // A negative timeout means poll waits without limit, so any client's deadline replaces it.
      if (timeoutMs < 0 || ms < timeoutMs) timeoutMs = ms;
    }
    // The order is fixed: listener at 0, wake descriptor at 1, client i at i + 2. `waiting` must
    // not change until the results have been read.
    std::vector<pollfd> waits = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    for (const Waiting& client : waiting) waits.push_back({client.fd, POLLIN, 0});
    if (poll(waits.data(), waits.size(), timeoutMs) < 0) {
      if (errno == EINTR) continue;
      HostError("the admin socket stopped: %s", std::strerror(errno));
      break;
    }
    refusals.FlushDue();
    // Tested before clients are served, so requests that arrive together with the stop are not
    // run.
    if (waits[1].revents != 0) break;

    // Survivors go to a new list, so index i keeps matching waits[i + 2] during the pass.
    std::vector<Waiting> still;
    // Read again because poll may have slept for seconds since `now`.
    const auto after = std::chrono::steady_clock::now();
    for (size_t i = 0; i < waiting.size(); ++i) {
      const Waiting& client = waiting[i];
      if (waits[i + 2].revents != 0) {
        // A message, or the client's end: either way this connection is done.
        if (waits[i + 2].revents & POLLIN) ServeConnection(client.fd);
        close(client.fd);
      } else if (after >= client.dropAt) {
        close(client.fd);
      } else {
        still.push_back(client);
      }
    }
    waiting.swap(still);

    if ((waits[0].revents & POLLIN) == 0) continue;
    // Takes one client per pass; others still queued make the next poll return at once.
    const int fd = ndis::AcceptAllowedPeer(listenFd_, refusals);
    if (fd < 0) continue;
    if (waiting.size() >= kMaxWaitingClients) {
      refusals.Refused(": " + std::to_string(waiting.size()) + " clients are waiting already");
      close(fd);
      continue;
    }
    waiting.push_back({fd, after + std::chrono::milliseconds(kRequestWaitMs)});
  }
  for (const Waiting& client : waiting) close(client.fd);
}

void AdminServer::ServeConnection(int fd) {
  // One byte over the limit, so a message that is too long shows as 4097 bytes instead of passing
  // as a cut one.
  std::string message(kMaxAdminMessage + 1, '\0');
  const ssize_t got = recv(fd, message.data(), message.size(), MSG_DONTWAIT);
  if (got <= 0) return;
  std::vector<std::string> words;
  AdminReply reply;
  if (static_cast<size_t>(got) > kMaxAdminMessage ||
      !DecodeWords(message.data(), static_cast<size_t>(got), &words) || words.empty()) {
    reply = AdminReply{kExitUsage, "malformed admin request\n"};
  } else {
    reply = handler_(words);
  }
  // A client that does not read its reply cannot hold the thread: the
  // reply fits the socket's buffer, or it is dropped.
  SendMessage(fd, EncodeReply(reply), MSG_DONTWAIT);
}

bool SendAdminRequest(const std::string& deviceDir, const std::vector<std::string>& words,
                      AdminReply* reply, std::string* error) {
  const std::string path = AdminSocketPath(deviceDir);
  const std::string request = EncodeWords(words);
  if (request.size() > kMaxAdminMessage) {
    *error = "the command is too long";
    return false;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path needs room for its NUL, which the copy below includes.
  if (path.size() >= sizeof address.sun_path) {
    *error = "socket path too long: " + path;
    return false;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::string("cannot make a socket: ") + std::strerror(errno);
    return false;
  }
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    *error = "no kd5510d answers at " + path + ": " + std::strerror(errno);
    close(fd);
    return false;
  }
  if (!SendMessage(fd, request)) {
    *error = "cannot send to " + path + ": " + std::strerror(errno);
    close(fd);
    return false;
  }
  std::string answer(kMaxAdminReply + 1, '\0');
  ssize_t got;
  do {
    // Has no timeout: ctl waits as long as the command runs.
    got = recv(fd, answer.data(), answer.size(), 0);
  } while (got < 0 && errno == EINTR);
  close(fd);
  // Zero means the host closed the connection, as it does when too many clients are waiting.
  if (got <= 0) {
    *error = "kd5510d at " + path + " closed the connection without an answer";
    return false;
  }
  // Read as unsigned, so a status above 127 does not turn negative.
  reply->exitCode = static_cast<unsigned char>(answer[0]);
  reply->text.assign(answer.data() + 1, static_cast<size_t>(got) - 1);
  return true;
}

}  // namespace kd5510::host
