// kd5510d as a user runs it: resident memory with 16 idle adapters, and
// whether it grows while every adapter serves control requests from
// clients that keep connecting, requesting and closing.
#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/bench_options.h"
#include "bench/figures.h"
#include "bench/temp_tree.h"
#include "common/byte_order.h"
#include "common/chip_access.h"
#include "common/control_codes.h"
#include "common/device_names.h"
#include "platform/win32/win32.h"

namespace kd5510::bench {
namespace {

using Clock = std::chrono::steady_clock;

// The figure names and the start-up error spell out 16 by hand, so they must change with this
// constant.
constexpr unsigned kAdapters = 16;
// Also written out in the growth figure's goal text.
constexpr double kGrowthToleranceKiB = 512;
// The three request kinds take turns by `i % 3`, so 50 gives 17 register, 17 efuse and 16 memory
// reads.
constexpr int kRequestsPerConnection = 50;

// A field of /proc/PID/status in kB (or a plain count); -1 when absent.
long StatusField(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The colon is part of the match, so a field whose name merely starts the same is not taken.
    // strtol skips the blanks after it and stops at the unit: "VmRSS:   5120 kB" gives 5120.
    if (line.rfind(field + ":", 0) == 0) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  }
  return -1;
}

// kd5510d started in its own directories, stopped (SIGTERM) at the end.
class HostProcess {
 public:
  explicit HostProcess(const std::string& program) {
    devices_ = tree_.Sub("devices");
    const std::string state = tree_.Sub("state");
    // Leaves `pid_` at -1, the same value a failed fork gives, so callers need only test Pid() >
    // 0.
    if (devices_.empty() || state.empty()) return;
    pid_ = fork();
    if (pid_ == 0) {
      const std::string adapters = std::to_string(kAdapters);
      execl(program.c_str(), program.c_str(), "-q", "--simulate", adapters.c_str(), "--device-dir",
            devices_.c_str(), "--state", state.c_str(), static_cast<char*>(nullptr));
      // Reached only if execl failed. _exit ends the child without running the parent's exit
      // handlers or flushing its copied stdio buffers a second time.
      _exit(127);
    }
  }
  ~HostProcess() {
    // This test matters: kill with pid -1 would signal every process the user may signal.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    // Waits without a time limit, so the process has ended before `tree_`, which holds its
    // directories, is destroyed.
    waitpid(pid_, &status, 0);
  }
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  pid_t Pid() const { return pid_; }
  const std::string& DeviceDir() const { return devices_; }

  // Every endpoint there (the host has started every adapter).
  bool WaitForEndpoints(std::chrono::seconds timeout) const {
    // One deadline for all the slots together, not one for each.
    const auto deadline = Clock::now() + timeout;
    for (unsigned slot = 0; slot < kAdapters; ++slot) {
      const std::string path = devices_ + "/" + DeviceBaseName(slot);
      struct stat info {};
      while (stat(path.c_str(), &info) != 0) {
        // With WNOHANG, waitpid returns 0 while the child still runs. Any other result means it
        // has ended, so a failed start is noticed within about 20 ms and not at the timeout.
        if (Clock::now() > deadline || waitpid(pid_, nullptr, WNOHANG) != 0) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    return true;
  }

 private:
  TempTree tree_;
  std::string devices_;
  pid_t pid_ = -1;
};

struct Traffic {
  uint64_t requests = 0;
  uint64_t connections = 0;
  uint64_t failures = 0;
};

// Until `until`: connect to each adapter in turn, make a run of register,
// efuse and memory reads, close.
void MakeTraffic(Clock::time_point until, Traffic* traffic) {
  // The time is checked only between connections, so the last one finishes its requests a little
  // after `until`. Each call begins again at slot 0.
  for (unsigned slot = 0; Clock::now() < until; slot = (slot + 1) % kAdapters) {
    HANDLE device = CreateFileA(ToolDeviceName(slot).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (device == INVALID_HANDLE_VALUE) {
      ++traffic->failures;
      // Keeps a missing endpoint from turning the loop into a busy spin; `continue` still moves on
      // to the next slot.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    ++traffic->connections;
    for (int i = 0; i < kRequestsPerConnection; ++i) {
      // Zeroed for each request, because the register read sends four bytes but stores only two.
      uint8_t input[8] = {};
      uint8_t output[64];
      DWORD returned = 0;
      BOOL ok = FALSE;
      switch (i % 3) {
        case 0:
          StoreLe16(input, REG_MAC_CONFIG);
          ok = DeviceIoControl(device, IOCTL_READ_REG32, input, 4, output, 4, &returned, nullptr);
          break;
        case 1:
          // Keeps the value below 48: i runs 1, 4, ... 46, and 49 wraps to 1.
          StoreLe32(input, static_cast<uint32_t>(i % 48));
          ok = DeviceIoControl(device, IOCTL_READ_EFUSE, input, 4, output, 4, &returned, nullptr);
          break;
        default:
          StoreLe32(input, 0);
          // Matches the output size passed below.
          StoreLe32(input + 4, 64);
          ok = DeviceIoControl(device, IOCTL_READ_MEMORY, input, 8, output, 64, &returned, nullptr);
          break;
      }
      ++traffic->requests;
      // A failed request does not end the connection, but a single one is enough to make the
      // growth figure fail.
      if (!ok) ++traffic->failures;
    }
    CloseHandle(device);
  }
}

void BM_HostMemory(benchmark::State& state) {
  for (auto _ : state) {
    if (Options().kd5510d.empty()) {
      state.SkipWithError("no --kd5510d given");
      return;
    }
    // Lives for one pass of the loop, so each way out of the body, the early return included,
    // stops the process.
    HostProcess host(Options().kd5510d);
    if (host.Pid() <= 0 || !host.WaitForEndpoints(std::chrono::seconds(60))) {
      state.SkipWithError("kd5510d did not start its 16 adapters");
      return;
    }
    // Must be set before MakeTraffic, whose CreateFileA calls run in this process and find the
    // endpoints through this variable.
    setenv("KD5510_DEVICE_DIR", host.DeviceDir().c_str(), 1);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long idle = StatusField(host.Pid(), "VmRSS");
    const long threads = StatusField(host.Pid(), "Threads");

    Figure idleFigure;
    idleFigure.name = "kd5510d with 16 idle adapters: resident memory";
    idleFigure.measured = static_cast<double>(idle) / 1024.0;
    idleFigure.unit = "MiB";
    // Having a goal text makes PrintTable show a verdict here, taken from `holds`, although the
    // goal is Stated.
    idleFigure.goalText = "stated";
    idleFigure.holds = idle > 0;
    char memory[96];
    std::snprintf(memory, sizeof memory, "%ld threads", threads);
    idleFigure.memory = memory;
    Record(idleFigure);

    // A third of the time settles the allocator; growth counts after it.
    const unsigned total = std::max(3u, Options().trafficSeconds);
    // The division is an integer one: 10 s gives 3 s of settling and 7 s measured. The minimum of
    // 3 above keeps the settling part at one second or more.
    const auto settle = std::chrono::seconds(total / 3);
    Traffic traffic;
    MakeTraffic(Clock::now() + settle, &traffic);
    const long before = StatusField(host.Pid(), "VmRSS");
    // Adds to the same Traffic, so the counts, and any failure, of the settling part are included.
    MakeTraffic(Clock::now() + std::chrono::seconds(total) - settle, &traffic);
    const long after = StatusField(host.Pid(), "VmRSS");

    Figure growth;
    growth.name = "kd5510d RSS growth over " + std::to_string(total) +
                  " s of control traffic on all 16 adapters";
    growth.measured = static_cast<double>(after - before);
    growth.unit = "KiB";
    growth.goalText = "no growth (within 512 KiB)";
    // StatusField gives -1 once the process is gone; without the two tests, -1 before and after
    // would pass as zero growth. Shrinking memory gives a negative value and holds.
    growth.holds = before > 0 && after > 0 && growth.measured <= kGrowthToleranceKiB &&
                   traffic.failures == 0;
    char text[160];
    std::snprintf(text, sizeof text,
                  "RSS %.1f -> %.1f MiB after the first third; %llu requests, %llu connections, "
                  "%llu failed",
                  static_cast<double>(before) / 1024.0, static_cast<double>(after) / 1024.0,
                  static_cast<unsigned long long>(traffic.requests),
                  static_cast<unsigned long long>(traffic.connections),
                  static_cast<unsigned long long>(traffic.failures));
    growth.memory = text;
    Record(growth);
  }
}

}  // namespace

void RegisterHostMemoryBenchmarks() {
  // One iteration, as the body sets its own duration and each further pass would start another
  // host.
  benchmark::RegisterBenchmark("BM_HostMemory", BM_HostMemory)->Iterations(1)->Unit(benchmark::kSecond);
}

}  // namespace kd5510::bench
