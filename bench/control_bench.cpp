// The control round trip: a register read from the tool's own client code
// (the Win32 layer's DeviceIoControl) through the endpoint, the driver's
// control device, an IRP, the virtual bus and the chip model and back,
// against a bare SOCK_SEQPACKET echo of the same message sizes; left to the
// scheduler, then on one CPU and on two (cpu_placement.h).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "bench/alloc_counter.h"
#include "bench/bench_options.h"
#include "bench/cpu_placement.h"
#include "bench/figures.h"
#include "bench/host_rig.h"
#include "bench/rounds.h"
#include "bench/temp_tree.h"
#include "common/byte_order.h"
#include "common/chip_access.h"
#include "common/control_codes.h"
#include "common/endpoint_protocol.h"
#include "platform/win32/win32.h"

namespace kd5510::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 9;
constexpr int kRequestsPerRound = 3000;
// IOCTL_READ_REG32: a 2-byte register and 2 ignored bytes in, 4 bytes out.
constexpr size_t kInput = 4;
constexpr size_t kOutput = 4;
constexpr size_t kRequestSize = ENDPOINT_REQUEST_HEADER_SIZE + kInput;
constexpr size_t kReplySize = ENDPOINT_REPLY_HEADER_SIZE + kOutput;

// The echo side: answers each request message with a reply of the size the
// host's reply would have, until the client goes.
void Echo(int listener) {
  const int fd = accept(listener, nullptr, nullptr);
  if (fd < 0) return;
  uint8_t request[kRequestSize + 1];
  uint8_t reply[kReplySize] = {};
  for (;;) {
    const ssize_t got = recv(fd, request, sizeof request, 0);
    if (got <= 0) break;
    if (send(fd, reply, sizeof reply, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof reply)) break;
  }
  close(fd);
}

// The echo: a socket pair as the endpoint has it, a listening socket in a
// directory and one connection, served by a thread of its own.
class EchoServer {
 public:
  EchoServer() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = tree_.Path() + "/echo";
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    listener_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 1) != 0) {
      return;
    }
    server_ = std::thread(Echo, listener_);
    client_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (connect(client_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(client_);
      client_ = -1;
    }
  }
  ~EchoServer() {
    if (client_ >= 0) close(client_);
    if (server_.joinable()) server_.join();
    if (listener_ >= 0) close(listener_);
  }
  EchoServer(const EchoServer&) = delete;
  EchoServer& operator=(const EchoServer&) = delete;

  bool Ready() const { return client_ >= 0; }
  bool RoundTrip() {
    uint8_t request[kRequestSize] = {};
    uint8_t reply[kReplySize + 1];
    return send(client_, request, sizeof request, MSG_NOSIGNAL) ==
               static_cast<ssize_t>(sizeof request) &&
           recv(client_, reply, sizeof reply, 0) == static_cast<ssize_t>(kReplySize);
  }

 private:
  TempTree tree_;
  int listener_ = -1;
  int client_ = -1;
  std::thread server_;
};

// Microseconds per call of `roundTrip` over `count` calls; negative when
// one failed.
template <typename RoundTrip>
double TimeRound(int count, RoundTrip roundTrip) {
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < count; ++i) {
    if (!roundTrip()) return -1;
  }
  return std::chrono::duration<double>(Clock::now() - start).count() * 1e6 / count;
}

// One figure: rounds of the echo and of the register read take turns, the
// best round of each counts (rounds.h), and both have their threads placed
// alike. False with `error` set when a step fails; true without a figure
// when the placement cannot be had here (said on stderr).
bool MeasureRoundTrip(Placement placement, std::string* error) {
  PlacementScope scope(placement);
  std::string why;
  if (!scope.Ok(&why)) {
    std::fprintf(stderr, "control round trip: %s; left out\n", why.c_str());
    return true;
  }
  EchoServer echo;
  HostRig rig(1, 0);
  if (!echo.Ready()) {
    *error = "cannot make the echo socket";
    return false;
  }
  if (!rig.Start(error)) {
    if (error->empty()) *error = "no host";
    return false;
  }
  scope.Client();
  HANDLE device = CreateFileA("\\\\.\\KDUSBNET00", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (device == INVALID_HANDLE_VALUE) {
    *error = "cannot open KDUSBNET00";
    return false;
  }
  uint8_t input[kInput] = {};
  StoreLe16(input, REG_MAC_CONFIG);
  auto read = [&] {
    uint8_t output[kOutput];
    DWORD returned = 0;
    return DeviceIoControl(device, IOCTL_READ_REG32, input, sizeof input, output, sizeof output,
                           &returned, nullptr) &&
           returned == kOutput;
  };
  std::vector<double> echoRounds;
  std::vector<double> readRounds;
  uint64_t allocations = 0;
  for (int round = 0; round < kRounds; ++round) {
    echoRounds.push_back(TimeRound(kRequestsPerRound, [&] { return echo.RoundTrip(); }));
    const uint64_t before = AllocationsSoFar();
    readRounds.push_back(TimeRound(kRequestsPerRound, read));
    allocations += AllocationsSoFar() - before;
  }
  CloseHandle(device);
  if (*std::min_element(echoRounds.begin(), echoRounds.end()) < 0 ||
      *std::min_element(readRounds.begin(), readRounds.end()) < 0) {
    *error = "a round trip failed";
    return false;
  }

  Figure figure;
  figure.name = RoundTripFigureName(placement);
  figure.measured = Best(readRounds);
  figure.unit = "us/request";
  figure.baseline = Best(echoRounds);
  figure.baselineName = "SOCK_SEQPACKET echo";
  figure.goal = Goal::AtMost;
  figure.limit = 2;
  char memory[96];
  std::snprintf(memory, sizeof memory, "%.1f allocations/request",
                static_cast<double>(allocations) / (kRounds * kRequestsPerRound));
  figure.memory = memory;
  Record(figure);
  return true;
}

void BM_ControlRoundTrip(benchmark::State& state) {
  for (auto _ : state) {
    for (Placement placement : {Placement::Scheduler, Placement::OneCpu, Placement::TwoCpus}) {
      std::string error;
      if (!MeasureRoundTrip(placement, &error)) {
        state.SkipWithError(error.c_str());
        return;
      }
    }
  }
}

}  // namespace

void RegisterControlBenchmarks() {
  benchmark::RegisterBenchmark("BM_ControlRoundTrip", BM_ControlRoundTrip)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace kd5510::bench
