// The control round trip: a register read from the tool's own client code
// (the Win32 layer's DeviceIoControl) through the endpoint, the driver's
// control device, an IRP, the virtual bus and the chip model and back,
// against a bare SOCK_SEQPACKET echo of the same message sizes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "bench/alloc_counter.h"
#include "bench/bench_options.h"
#include "bench/figures.h"
#include "bench/host_rig.h"
#include "bench/temp_tree.h"
#include "common/byte_order.h"
#include "common/chip_access.h"
#include "common/control_codes.h"
#include "common/endpoint_protocol.h"
#include "platform/win32/win32.h"

namespace kd5510::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRequests = 20000;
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

void BM_EchoBaseline(benchmark::State& state) {
  TempTree tree;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = tree.Path() + "/echo";
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  const int listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 1) != 0) {
    state.SkipWithError("cannot make the echo socket");
    return;
  }
  std::thread server(Echo, listener);
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    state.SkipWithError("cannot connect to the echo socket");
  }
  uint8_t request[kRequestSize] = {};
  uint8_t reply[kReplySize + 1];
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    if (send(fd, request, sizeof request, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof request) ||
        recv(fd, reply, sizeof reply, 0) != static_cast<ssize_t>(kReplySize)) {
      state.SkipWithError("the echo failed");
      break;
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  close(fd);
  server.join();
  close(listener);
  Figure figure;
  figure.name = "baseline control round trip";
  figure.measured = seconds * 1e6 / static_cast<double>(state.iterations());
  figure.listed = false;
  Record(figure);
}

void BM_ControlRoundTrip(benchmark::State& state) {
  HostRig rig(1, 0);
  std::string error;
  if (!rig.Start(&error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  HANDLE device = CreateFileA("\\\\.\\KDUSBNET00", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (device == INVALID_HANDLE_VALUE) {
    state.SkipWithError("cannot open KDUSBNET00");
    return;
  }
  uint8_t input[kInput] = {};
  StoreLe16(input, REG_MAC_CONFIG);
  uint8_t output[kOutput];
  DWORD returned = 0;
  const uint64_t allocations = AllocationsSoFar();
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    if (!DeviceIoControl(device, IOCTL_READ_REG32, input, sizeof input, output, sizeof output,
                         &returned, nullptr) ||
        returned != kOutput) {
      state.SkipWithError("the register read failed");
      break;
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double requests = static_cast<double>(state.iterations());
  const double allocs = static_cast<double>(AllocationsSoFar() - allocations) / requests;
  CloseHandle(device);

  Figure figure;
  figure.name = "control round trip (register read)";
  figure.measured = seconds * 1e6 / requests;
  figure.unit = "us/request";
  double baseline = 0;
  if (Measured("baseline control round trip", &baseline)) figure.baseline = baseline;
  figure.baselineName = "SOCK_SEQPACKET echo";
  figure.goal = Goal::AtMost;
  figure.limit = 2;
  char memory[96];
  std::snprintf(memory, sizeof memory, "%.1f allocations/request", allocs);
  figure.memory = memory;
  Record(figure);
}

}  // namespace

void RegisterControlBenchmarks() {
  benchmark::RegisterBenchmark("BM_EchoBaseline", BM_EchoBaseline)->Iterations(kRequests)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_ControlRoundTrip", BM_ControlRoundTrip)->Iterations(kRequests)->Unit(benchmark::kMicrosecond);
}

}  // namespace kd5510::bench
