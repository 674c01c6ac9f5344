// The doors of kd5510d: a client of another user is refused at connect and
// the refusal logged, even where file modes would let it reach the socket;
// a client that sends half a request and stalls, one that floods its
// connection without reading, and one that says nothing to the admin socket
// hold up no other client; connections past an endpoint's limit are refused
// and the endpoint goes on.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/control_codes.h"
#include "tests/support/host/endpoint_client.h"
#include "tests/support/host/host_process.h"

namespace kd5510 {
namespace {

using testing::EndpointClient;
using testing::HostProcess;
using testing::Reply;

constexpr uid_t kNobody = 65534;
constexpr uint32_t kSuccess = 0;
constexpr uint32_t kInvalidParameter = 0xC000000D;
// The limit of connections an endpoint serves at once.
constexpr size_t kConnectionLimit = 32;

// What a client of another user met at `path`.
enum ForeignOutcome { kClosed = 0, kCannotConnect = 10, kAnswered = 11, kNoEnd = 12, kNoUser = 13 };

// Connects to `path` as uid 65534 from a child and sends `message`; the
// child makes system calls only (the test has threads).
int ForeignClient(const std::string& path, const std::string& message) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(kNoUser);
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      _exit(kCannotConnect);
    }
    send(fd, message.data(), message.size(), MSG_NOSIGNAL);
    timeval limit{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char reply[64];
    const ssize_t got = recv(fd, reply, sizeof reply, 0);
    // Closed with the request unread, the end may come as a reset.
    const bool closed = got == 0 || (got < 0 && errno == ECONNRESET);
    _exit(closed ? kClosed : got > 0 ? kAnswered : kNoEnd);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// True while the peer has not closed `fd`'s connection.
bool StillOpen(int fd) {
  pollfd state{fd, POLLRDHUP, 0};
  return poll(&state, 1, 0) == 0;
}

std::string ProbeMessage() {
  const std::vector<uint8_t> bytes = testing::RequestMessage(IOCTL_PROBE, {}, 0);
  return std::string(bytes.begin(), bytes.end());
}

class EndpointDoor : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(host_.Start(1)); }

  // A new connection to chip 0's endpoint answers a probe.
  bool Served(unsigned waitSeconds = 10) {
    EndpointClient client;
    if (!client.Connect(host_.Endpoint(0)) || !client.LimitReceiveWait(waitSeconds)) return false;
    const Reply reply = client.Request(IOCTL_PROBE, {}, 0);
    return reply.received && reply.status == kSuccess;
  }

  HostProcess host_;
};

TEST_F(EndpointDoor, AnotherUserIsRefusedAtConnectAndLogged) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  // Modes that would let the user through: the peer check still refuses.
  ASSERT_EQ(chmod(host_.DeviceDir().parent_path().c_str(), 0711), 0);
  ASSERT_EQ(chmod(host_.DeviceDir().c_str(), 0711), 0);
  const std::string admin = host_.AdminSocket();
  for (const std::string& door : {host_.Endpoint(0), admin}) {
    SCOPED_TRACE(door);
    ASSERT_EQ(chmod(door.c_str(), 0666), 0);
    const std::string message = door == admin ? std::string("link\0" "0\0" "up\0", 10) : ProbeMessage();
    EXPECT_EQ(ForeignClient(door, message), kClosed) << "closed without a reply";
  }
  const std::string log = host_.Log();
  EXPECT_NE(log.find("KDUSBNET00: refused a connection from uid 65534"), std::string::npos) << log;
  EXPECT_NE(log.find("kd5510d.ctl: refused a connection from uid 65534"), std::string::npos) << log;
  EXPECT_EQ(log.find("cable plugged in"), std::string::npos) << "the refused command ran";
  EXPECT_TRUE(Served()) << "the owner is still served";
  EXPECT_EQ(host_.Stop(), 0) << host_.Log();
}

TEST_F(EndpointDoor, StallingAndFloodingClientsHoldUpNoOther) {
  // Says nothing at all.
  EndpointClient silent;
  ASSERT_TRUE(silent.Connect(host_.Endpoint(0)));
  // Half a request: a header that promises 8 input bytes and brings 4; it
  // is answered at once and the client then stalls.
  EndpointClient half;
  ASSERT_TRUE(half.Connect(host_.Endpoint(0)) && half.LimitReceiveWait(10));
  std::vector<uint8_t> cut = testing::RequestMessage(IOCTL_READ_EFUSE, {0, 0, 0, 0, 0, 0, 0, 0}, 4);
  cut.resize(cut.size() - 4);
  ASSERT_TRUE(half.SendRaw(cut));
  const Reply answer = half.ReceiveReply();
  ASSERT_TRUE(answer.received);
  EXPECT_EQ(answer.status, kInvalidParameter);
  // Floods: requests as fast as the socket takes them, replies never read.
  EndpointClient flood;
  ASSERT_TRUE(flood.Connect(host_.Endpoint(0)));
  const std::vector<uint8_t> read = testing::RequestMessage(IOCTL_READ_EFUSE, testing::Le32Bytes(0), 4);
  size_t sent = 0;
  for (; sent < 100000; ++sent) {
    if (send(flood.Fd(), read.data(), read.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) break;
  }
  EXPECT_GT(sent, 100u);
  // Silent at the admin socket, past what it waits for one client? No: it
  // waits for all of them at once.
  EndpointClient adminSilent;
  ASSERT_TRUE(adminSilent.Connect(host_.AdminSocket()));

  for (int round = 0; round < 20; ++round) ASSERT_TRUE(Served()) << "round " << round;
  EXPECT_TRUE(host_.Ctl({"link", "0", "up"}));
  // All of them were still there, still held by the host, meanwhile.
  for (const EndpointClient* held : {&silent, &half, &flood, &adminSilent}) {
    EXPECT_TRUE(StillOpen(held->Fd()));
  }
  flood.Close();
  silent.Close();
  half.Close();
  adminSilent.Close();
  EXPECT_TRUE(Served());
  EXPECT_EQ(host_.Stop(), 0) << host_.Log();
}

TEST_F(EndpointDoor, ConnectionsPastTheLimitAreRefusedAndTheEndpointGoesOn) {
  std::vector<std::unique_ptr<EndpointClient>> clients;
  size_t served = 0, refused = 0;
  for (size_t i = 0; i < kConnectionLimit + 8; ++i) {
    auto client = std::make_unique<EndpointClient>();
    ASSERT_TRUE(client->Connect(host_.Endpoint(0)) && client->LimitReceiveWait(10));
    const Reply reply = client->Request(IOCTL_PROBE, {}, 0);
    (reply.received ? served : refused) += 1;
    clients.push_back(std::move(client));
  }
  EXPECT_EQ(served, kConnectionLimit);
  EXPECT_EQ(refused, 8u);
  EXPECT_NE(host_.Log().find("KDUSBNET00: refused a connection: 32 connections are open already"),
            std::string::npos)
      << host_.Log();
  clients.clear();
  // Their threads end on their own; a place comes free soon.
  bool again = false;
  for (int attempt = 0; attempt < 500 && !again; ++attempt) {
    again = Served(1);
    if (!again) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(again);
  EXPECT_EQ(host_.Stop(), 0) << host_.Log();
}

}  // namespace
}  // namespace kd5510
