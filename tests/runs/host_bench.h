// kd5510d run by a test with the options the runs need: simulated chips
// whose state files the test writes before the start and reads after the
// run, and a control-transfer latency that makes a batch take its time.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/chip_access.h"
#include "tests/shell/driver_host.h"

namespace kd5510::testing {

// Runs one kd5510d child process for a test and keeps its endpoints, state files and captured
// output under a base directory. State is written before Start, which spawns the process and polls
// until each simulated adapter's socket is there; Ctl then runs the same executable again on the
// same device directory. Stop ends and reaps the child, and EfuseState and FlashState are to be
// read after it. A pid_ of 0 means no child, so the destructor can call Stop again after a test
// did.
class HostBench {
 public:
  explicit HostBench(const std::filesystem::path& base)
      : base_(base), deviceDir_(base / "dev"), stateDir_(base / "state") {}
  ~HostBench() { Stop(); }
  HostBench(const HostBench&) = delete;
  HostBench& operator=(const HostBench&) = delete;

  const std::filesystem::path& DeviceDir() const { return deviceDir_; }

  void WriteEfuseState(unsigned chip, const std::array<uint8_t, EFUSE_AREA_SIZE>& area) {
    std::filesystem::create_directories(stateDir_);
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before Start is called.
    std::ofstream(StateFile(chip, "efuse"), std::ios::binary)
        .write(reinterpret_cast<const char*>(area.data()), std::streamsize(area.size()));
  }
  std::array<uint8_t, EFUSE_AREA_SIZE> EfuseState(unsigned chip) const {
    const std::string bytes = ReadWhole(StateFile(chip, "efuse"));
    std::array<uint8_t, EFUSE_AREA_SIZE> area{};
    EXPECT_EQ(bytes.size(), area.size());
    // A short file leaves the rest of the area zero and a long one is cut: the size check above
    // records a failure but goes on.
    std::copy_n(bytes.begin(), std::min(bytes.size(), area.size()), area.begin());
    return area;
  }
  std::string FlashState(unsigned chip) const { return ReadWhole(StateFile(chip, "flash")); }

  // Starts the host with `chips` simulated adapters and waits for their
  // endpoints KDUSBNET00...
  bool Start(unsigned chips, unsigned usbLatencyUs = 0) {
    pid_ = Spawn(KD5510D_PATH,
                 {"--simulate", std::to_string(chips), "--device-dir", deviceDir_.string(), "--state",
                  stateDir_.string(), "--usb-latency-us", std::to_string(usbLatencyUs)},
                 base_ / "kd5510d.out", base_ / "kd5510d.err");
    if (pid_ == 0) return false;
    for (unsigned slot = 0; slot < chips; ++slot) {
      if (!WaitEndpoint(slot, true)) return false;
    }
    return true;
  }

  bool Ctl(const std::vector<std::string>& args) {
    std::vector<std::string> all{"ctl", "--device-dir", deviceDir_.string()};
    all.insert(all.end(), args.begin(), args.end());
    const ProcessResult r = RunProgram(KD5510D_PATH, all, base_);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    return r.code == 0;
  }

  bool WaitEndpoint(unsigned slot, bool present) {
    const auto path = deviceDir_ / DeviceBaseName(slot);
    const auto deadline = std::chrono::steady_clock::now() + kHostWait;
    while (std::chrono::steady_clock::now() < deadline) {
      if (std::filesystem::is_socket(path) == present) return true;
      // A host that has ended brings no endpoint any more, so the wait gives up before the
      // deadline.
      if (!Running()) break;
      std::this_thread::sleep_for(kPollPeriod);
    }
    ADD_FAILURE() << "endpoint " << path << (present ? " never came" : " never went") << "\n"
                  << ReadWhole(base_ / "kd5510d.err");
    return false;
  }

  // SIGTERM, and the wait for the host's end; the state files are complete then.
  void Stop() {
    if (pid_ == 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + kHostWait;
    // waitpid gives 0 while the child still runs; its pid or an error ends the loop.
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        ADD_FAILURE() << "kd5510d did not end on SIGTERM\n" << ReadWhole(base_ / "kd5510d.err");
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(kPollPeriod);
    }
    pid_ = 0;
  }

 private:
  std::filesystem::path StateFile(unsigned chip, const char* kind) const {
    char name[32];
    // Chip 1 with kind "efuse" gives chip01.efuse.
    std::snprintf(name, sizeof name, "chip%02u.%s", chip, kind);
    return stateDir_ / name;
  }
  bool Running() {
    int status = 0;
    if (pid_ == 0) return false;
    if (waitpid(pid_, &status, WNOHANG) == 0) return true;
    // waitpid has reaped the child and its number may be reused, so Stop must not signal it.
    pid_ = 0;
    return false;
  }

  std::filesystem::path base_;
  std::filesystem::path deviceDir_;
  std::filesystem::path stateDir_;
  // kill with pid 0 would signal the test's own process group, hence the checks for 0.
  pid_t pid_ = 0;
};

}  // namespace kd5510::testing
