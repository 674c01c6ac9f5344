// The control endpoint as the I/O layer serves it: malformed messages stop
// at the layer, sockets and their directory are private, and peers of
// other users are refused.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/control_codes.h"
#include "host/admin_socket.h"
#include "platform/kernel/testing/verifier_guard.h"
#include "platform/ndis/endpoint_access.h"
#include "tests/support/host/endpoint_client.h"
#include "tests/support/served_host/served_host.h"

namespace {

using kd5510::testing::EndpointClient;
using kd5510::testing::Le32Bytes;
using kd5510::testing::PutLe32;
using kd5510::testing::Reply;
using kd5510::testing::RequestMessage;
using kd5510::testing::RequestTraffic;
using kd5510::testing::ServedHost;
using kd5510::kernel::testing::VerifierGuard;

// Starts a simulated host and talks to its sockets from outside. One test sends raw messages made
// by Header and WithInput, one reads the file modes of the directory and socket, and one connects
// from forked children running under another uid. A request is three 32-bit words (code, input
// length, output length) followed by the input bytes. Each test declares its VerifierGuard before
// the ServedHost, so the host is destroyed first and its teardown still falls within the guard's
// lifetime.
std::vector<uint8_t> Header(uint32_t code, uint32_t inputLength, uint32_t outputLength) {
  std::vector<uint8_t> bytes;
  PutLe32(bytes, code);
  PutLe32(bytes, inputLength);
  PutLe32(bytes, outputLength);
  return bytes;
}

// Appends filler without touching the length word already in the header, so the declared and real
// sizes can disagree: WithInput(Header(read, 4, 4), 2) is 14 bytes long and claims 4 input bytes
// while carrying 2.
std::vector<uint8_t> WithInput(std::vector<uint8_t> header, size_t inputBytes) {
  header.resize(header.size() + inputBytes, 0x34);
  return header;
}

struct MalformedCase {
  const char* name;
  std::vector<uint8_t> message;
};

TEST(ControlEndpointTest, MalformedMessagesAreAnsweredWithoutReachingTheDriver) {
  VerifierGuard guard;
  ServedHost served(1);
  ASSERT_TRUE(served.Started());
  // Switched on before the first message, because the RequestTraffic checks in the loop say
  // something only if the chip is logging by then.
  served.Chip(0).SetControlLog(true);
  const uint32_t read = kd5510::IOCTL_READ_VENDOR_REG;
  // The largest accepted length is 65544 bytes, for input and output alike. The cases use 65545 to
  // fall just outside it, and the last request uses exactly 65544.
  const uint32_t limit = 65536 + 8;
  // Each case breaks one rule. The two over-limit messages carry exactly as much input as they
  // declare, so a refusal can only come from the limit and not from a length mismatch.
  const std::vector<MalformedCase> cases = {
      {"empty message", {}},
      {"short header", std::vector<uint8_t>(Le32Bytes(read))},
      {"input shorter than its length", WithInput(Header(read, 4, 4), 2)},
      {"input longer than its length", WithInput(Header(read, 4, 4), 8)},
      {"input over the limit", WithInput(Header(read, limit + 1, 4), limit + 1)},
      {"output over the limit", WithInput(Header(read, 4, limit + 1), 4)},
  };

  // One connection carries all the cases, so each reply also shows that the malformed message
  // before it did not cost the client its connection.
  EndpointClient client;
  ASSERT_TRUE(client.Connect(served.Endpoint(0)));
  for (const MalformedCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(client.SendRaw(c.message));
    const Reply reply = client.ReceiveReply();
    ASSERT_TRUE(reply.received);
    EXPECT_EQ(reply.status, static_cast<uint32_t>(STATUS_INVALID_PARAMETER));
    EXPECT_EQ(reply.information, 0u);
    // Eight bytes are the whole reply, so a refused message brings no output with it.
    EXPECT_EQ(reply.size, 8u);
    EXPECT_TRUE(RequestTraffic(served.Chip(0)).empty());
  }
  // The connection still serves well-formed requests, at the limits too.
  Reply reply = client.Request(read, Le32Bytes(0x40000034), 4);
  EXPECT_EQ(reply.status, static_cast<uint32_t>(STATUS_SUCCESS));
  EXPECT_EQ(reply.output.size(), 4u);
  // Two zero words give 8 bytes, and the resize pads them with zeros up to the limit.
  std::vector<uint8_t> largest = Le32Bytes(0);
  PutLe32(largest, 0);
  largest.resize(limit);
  reply = client.Request(kd5510::IOCTL_PROBE, largest, limit);
  EXPECT_EQ(reply.status, static_cast<uint32_t>(STATUS_SUCCESS));
  EXPECT_EQ(reply.information, 0u);
}

TEST(ControlEndpointTest, SocketsArePrivate) {
  VerifierGuard guard;
  ServedHost served(1);
  ASSERT_TRUE(served.Started());
  struct stat info {};
  ASSERT_EQ(stat(served.DeviceDir().c_str(), &info), 0);
  // The mask drops the file type bits, which st_mode holds next to the permissions.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // lstat does not follow links, so a symbolic link to a socket elsewhere would fail the S_ISSOCK
  // check.
  ASSERT_EQ(lstat(served.Endpoint(0).c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A directory others can reach is refused, not loosened or tightened.
  kd5510::testing::TempDir open;
  // An explicit chmod sets the mode whatever the umask is.
  ASSERT_EQ(chmod(open.Path().c_str(), 0755), 0);
  std::string error;
  EXPECT_FALSE(kd5510::ndis::PrepareEndpointDirectory(open.Path().string(), &error));
  EXPECT_NE(error.find("mode 0700"), std::string::npos) << error;
  ASSERT_EQ(stat(open.Path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
}

// What a peer of another user meets at a socket: 0 when it was refused
// (connection closed with no reply), 1 when it was served, 2 when it could
// not even connect. Runs in a forked child: system calls only.
int TryAsOtherUser(const char* path, uid_t uid) {
  // The group goes first, since setgid would be refused once setuid has given up root. The uid
  // serves as the group number too. Code 3 keeps a failed switch apart from the three real
  // outcomes.
  if (setgid(uid) != 0 || setuid(uid) != 0) return 3;
  // SOCK_SEQPACKET keeps message boundaries, so the single send below arrives as one request.
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copies at most one byte less than the array holds; the zeroed address supplies the terminator.
  std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
  if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return 2;
  }
  const std::vector<uint8_t> probe = RequestMessage(kd5510::IOCTL_PROBE, {}, 0);
  // The host may already have closed the connection. MSG_NOSIGNAL turns that into a failed send
  // instead of a SIGPIPE that would kill the child. The result is not needed, as recv decides the
  // outcome.
  send(fd, probe.data(), probe.size(), MSG_NOSIGNAL);
  uint8_t reply[64];
  const ssize_t got = recv(fd, reply, sizeof reply, 0);
  // An orderly close (0) and a reset (-1) both count as refused.
  return got > 0 ? 1 : 0;
}

// Changes user in a child so that the test process stays root. The child's exit code carries the
// outcome back, and -1 means that it died without exiting.
int RunAsOtherUser(const std::string& path, uid_t uid) {
  const pid_t child = fork();
  // _exit skips the exit handlers and stdio buffers inherited from the parent, which would
  // otherwise run or be written a second time.
  if (child == 0) _exit(TryAsOtherUser(path.c_str(), uid));
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ControlEndpointTest, PeersOfOtherUsersAreRefusedAndLogged) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
  VerifierGuard guard;
  std::vector<std::string> log;
  std::mutex logLock;
  // The sink holds references to log and logLock, so the previous sink has to be back in place
  // before those two go out of scope.
  auto previous = kd5510::ndis::SetEndpointLogSink([&](std::string_view line) {
    std::lock_guard<std::mutex> lock(logLock);
    log.emplace_back(line);
  });
  {
    // The inner block destroys the host before the sink is put back, so lines logged while it
    // stops still land in log.
    ServedHost served(1);
    ASSERT_TRUE(served.Started());
    constexpr uid_t kNobody = 65534;
    // The private directory keeps others out before any credential check.
    EXPECT_EQ(RunAsOtherUser(served.Endpoint(0), kNobody), 2);

    // Opened up, the socket still refuses them, and the admin socket too.
    const std::string admin = kd5510::host::AdminSocketPath(served.DeviceDir());
    std::string error;
    std::unique_ptr<kd5510::host::AdminServer> server = kd5510::host::AdminServer::Open(
        served.DeviceDir(),
        [](const std::vector<std::string>&) { return kd5510::host::AdminReply{0, "served\n"}; },
        &error);
    ASSERT_NE(server, nullptr) << error;
    // Mode 0711 lets others pass through the directory to a name they know, and connecting to a
    // socket takes write permission, hence 0666 on both. This must come after the first attempt,
    // which relies on the closed directory.
    ASSERT_EQ(chmod(served.DeviceDir().c_str(), 0711), 0);
    ASSERT_EQ(chmod(served.Endpoint(0).c_str(), 0666), 0);
    ASSERT_EQ(chmod(admin.c_str(), 0666), 0);
    EXPECT_EQ(RunAsOtherUser(served.Endpoint(0), kNobody), 0);
    EXPECT_EQ(RunAsOtherUser(admin, kNobody), 0);
    // Root is served at the same socket.
    EndpointClient client;
    ASSERT_TRUE(client.Connect(served.Endpoint(0)));
    EXPECT_EQ(client.Request(kd5510::IOCTL_PROBE, {}, 0).status,
              static_cast<uint32_t>(STATUS_SUCCESS));
    server->Close();
  }
  kd5510::ndis::SetEndpointLogSink(std::move(previous));
  std::lock_guard<std::mutex> lock(logLock);
  size_t refusals = 0;
  for (const std::string& line : log) {
    if (line.find("refused a connection from uid 65534") != std::string::npos) ++refusals;
  }
  // One refusal comes from the endpoint and one from the admin socket. The first attempt never
  // connected, so it adds no line.
  EXPECT_EQ(refusals, 2u) << ::testing::PrintToString(log);
}

}  // namespace
