// kd5510d out of threads: run as an ordinary user whose process limit
// (prlimit --nproc) leaves room for a few connection threads, 70 idle
// clients connect. Those
// beyond get their connection closed and the refusal logged; the host, its
// adapters and the admin socket go on, and once the clients have gone the
// endpoint serves again.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "common/control_codes.h"
#include "tests/support/host/endpoint_client.h"
#include "tests/support/host/host_process.h"

namespace kd5510 {
namespace {

using testing::EndpointClient;
using testing::HostProcess;
using testing::Reply;

constexpr size_t kClients = 70;
// Threads the host may start past those it runs with.
constexpr size_t kSpareThreads = 4;

size_t ThreadsOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) return std::stoul(line.substr(8));
  }
  return 0;
}

TEST(ThreadLimit, ConnectionsWithoutAThreadAreRefusedAndTheHostGoesOn) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run kd5510d as another user";
  if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs setpriv (util-linux)";
  testing::HostStart start;
  // A user of this test's own: the process limit counts every process and
  // thread of the user on the machine, so sharing a uid with the other
  // suites that drop privileges (65534) would let their processes eat the
  // room this test leaves.
  start.user = static_cast<uid_t>(100000 + getpid());
  size_t threads = 0;
  {
    HostProcess first;  // how many threads the host runs with
    ASSERT_TRUE(first.Start(start)) << first.Log();
    threads = ThreadsOf(first.Pid());
    ASSERT_GT(threads, 0u);
    EXPECT_EQ(first.Stop(), 0);
  }
  HostProcess host;
  start.processLimit = static_cast<unsigned>(threads + kSpareThreads);
  ASSERT_TRUE(host.Start(start)) << host.Log();

  std::vector<std::unique_ptr<EndpointClient>> clients;
  size_t served = 0;
  for (size_t i = 0; i < kClients; ++i) {
    auto client = std::make_unique<EndpointClient>();
    ASSERT_TRUE(client->Connect(host.Endpoint(0)) && client->LimitReceiveWait(10)) << i;
    const Reply reply = client->Request(IOCTL_PROBE, {}, 0);
    served += reply.received ? 1 : 0;
    clients.push_back(std::move(client));
  }
  EXPECT_GT(served, 0u);
  // The host's own threads come and go by a few (workers, a timer), so the
  // room left is about, not exactly, the spare threads.
  EXPECT_LE(served, 2 * kSpareThreads);
  const std::string log = host.Log();
  EXPECT_NE(log.find("KDUSBNET00: refused a connection: cannot start its thread"), std::string::npos)
      << log;
  EXPECT_TRUE(host.Ctl({"link", "0", "up"})) << "the admin socket goes on";

  clients.clear();
  bool again = false;
  for (int attempt = 0; attempt < 500 && !again; ++attempt) {
    EndpointClient client;
    if (client.Connect(host.Endpoint(0)) && client.LimitReceiveWait(1)) {
      const Reply reply = client.Request(IOCTL_PROBE, {}, 0);
      again = reply.received && reply.status == 0;
    }
    if (!again) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(again) << "the endpoint serves again once threads are free";
  EXPECT_EQ(host.Stop(), 0) << host.Log();
}

}  // namespace
}  // namespace kd5510
