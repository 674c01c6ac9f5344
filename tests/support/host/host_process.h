// kd5510d run by a test: the driver host with simulated adapters serving
// real control endpoints in a device directory of its own, the chips'
// state files in a state directory beside it. Both are temporary and go
// with this object, after the process has ended.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "common/chip_access.h"
#include "tests/support/process/child_process.h"
#include "tests/support/process/run_program.h"
#include "tests/support/process/temp_dir.h"

#ifndef KD5510D_PATH
#error "KD5510D_PATH names the driver host executable"
#endif

namespace kd5510::testing {

// How long the host may take to come up or to end; the start of many
// adapters under a sanitizer takes a good part of it.
constexpr std::chrono::seconds kHostWait{60};
// How often a wait on the host looks again.
constexpr std::chrono::milliseconds kHostPollPeriod{5};

struct HostStart {
  unsigned chips = 1;
  std::optional<unsigned> usbLatencyUs;  // --usb-latency-us
  std::string capture;                   // --capture FILE when not empty
  // The directories given as KD5510_DEVICE_DIR and KD5510_STATE_DIR (the
  // test's other KD5510_ variables left out) instead of as options; ctl
  // then finds the host the same way.
  bool directoriesInEnvironment = false;
  std::vector<std::string> options;  // more options, as given (-v, -q)
  // Run the host as this user (the test must be root): its directories are
  // made that user's, and setpriv starts it with that user's ids only.
  std::optional<uid_t> user;
  // With `user`: the most processes and threads that user may have
  // (RLIMIT_NPROC), set by prlimit before the host starts.
  std::optional<unsigned> processLimit;
};

class HostProcess {
 public:
  HostProcess();
  ~HostProcess();
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  const std::filesystem::path& DeviceDir() const { return deviceDir_; }
  const std::filesystem::path& StateDir() const { return stateDir_; }
  // <device dir>/KDUSBNETxx and <device dir>/kd5510d.ctl.
  std::string Endpoint(unsigned slot) const;
  std::string AdminSocket() const;

  // Chip `chip`'s efuse area as the host finds it at start.
  void WriteEfuseState(unsigned chip, const std::array<uint8_t, EFUSE_AREA_SIZE>& area);
  // The chips' state files as the host left them (complete once it ended).
  std::array<uint8_t, EFUSE_AREA_SIZE> EfuseState(unsigned chip) const;
  std::string FlashState(unsigned chip) const;

  // Starts the host and waits until the endpoints KDUSBNET00.. of its
  // chips and its admin socket answer a request.
  bool Start(unsigned chips, unsigned usbLatencyUs = 0);
  bool Start(const HostStart& start);

  // `kd5510d ctl ARGS...` against this host; Ctl expects it to succeed.
  ProcessResult RunCtl(const std::vector<std::string>& args);
  bool Ctl(const std::vector<std::string>& args);

  // Present: the endpoint answers a request (its file shows up before the
  // driver takes requests). Absent: its file is gone.
  bool WaitEndpoint(unsigned slot, bool present);

  // Ends the host with SIGTERM (SIGKILL when it does not end in time); its
  // exit code, -1 when it was not running or had to be killed.
  int Stop();

  // What the host wrote to its standard error.
  std::string Log() const;

  // The running host's process id (0 when none runs).
  pid_t Pid() const { return process_.Pid(); }

 private:
  bool WaitUntil(const std::string& what, bool (*ready)(const std::string&),
                 const std::string& path);
  std::filesystem::path StateFile(unsigned chip, const char* kind) const;

  TempDir base_;  // declared first: removed after the process is gone
  std::filesystem::path deviceDir_;
  std::filesystem::path stateDir_;
  std::optional<std::vector<std::string>> environment_;  // for ctl, as the host got it
  ChildProcess process_;
};

}  // namespace kd5510::testing
