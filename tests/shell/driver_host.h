// kd5510d run by a test: the driver host with simulated adapters, serving
// real control endpoints in a device directory of the test's own, with the
// chips' state files in a state directory beside it.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/byte_order.h"
#include "common/chip_access.h"
#include "common/control_codes.h"
#include "common/device_names.h"
#include "tool/efuse/efuse_records.h"

extern char** environ;

namespace kd5510::testing {

#ifndef KD5510D_PATH
#error "KD5510D_PATH names the driver host executable"
#endif

constexpr auto kHostWait = std::chrono::seconds(30);
constexpr auto kPollPeriod = std::chrono::milliseconds(5);

struct ProcessResult {
  int code = -1;  // exit code, or -1 when the process did not exit normally
  std::string out;
  std::string err;
};

inline std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Starts `program` with `args`; its output goes to the files given. 0 when
// it could not be started.
inline pid_t Spawn(const std::string& program, const std::vector<std::string>& args,
                   const std::filesystem::path& outFile, const std::filesystem::path& errFile) {
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return failed ? 0 : pid;
}

inline int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// Runs a program to its end in the current working directory and
// environment; its output is caught in files under `scratch`.
inline ProcessResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                                const std::filesystem::path& scratch) {
  const auto out = scratch / "program.out";
  const auto err = scratch / "program.err";
  ProcessResult result;
  const pid_t pid = Spawn(program, args, out, err);
  if (pid == 0) return result;
  int status = 0;
  if (waitpid(pid, &status, 0) == pid) result.code = ExitCode(status);
  result.out = ReadWhole(out);
  result.err = ReadWhole(err);
  return result;
}

// An efuse area whose records give the chip `mac` (12 hex digits) and keep
// every other setting at the chip's default, so the driver still binds it.
inline std::array<uint8_t, EFUSE_AREA_SIZE> EfuseAreaWithMac(const std::string& mac) {
  std::array<uint8_t, EFUSE_AREA_SIZE> area;
  area.fill(0xFF);
  char vid[8], pid[8], led[8];
  std::snprintf(vid, sizeof vid, "%04X", DEFAULT_VENDOR_ID);
  std::snprintf(pid, sizeof pid, "%04X", DEFAULT_PRODUCT_ID);
  std::snprintf(led, sizeof led, "%02X%02X", DEFAULT_LED_0, DEFAULT_LED_1);
  EFUSE_SETTINGS wanted{mac, DEFAULT_MANUFACTURER, DEFAULT_PRODUCT, vid, pid, led, 0};
  const EFUSE_RECORDS records = BuildEfuseRecords(area, wanted);
  EXPECT_NE(records.count, 0u);
  std::copy_n(records.bytes.begin(), records.count, area.begin() + records.startWord * EFUSE_BYTES_PER_WORD);
  return area;
}

class DriverHost {
 public:
  // Device and state directories go under `base`.
  explicit DriverHost(const std::filesystem::path& base)
      : base_(base), deviceDir_(base / "dev"), stateDir_(base / "state") {}
  ~DriverHost() { Stop(); }
  DriverHost(const DriverHost&) = delete;
  DriverHost& operator=(const DriverHost&) = delete;

  const std::filesystem::path& DeviceDir() const { return deviceDir_; }

  // Chip `chip`'s efuse area as the host finds it at start.
  void WriteEfuseState(unsigned chip, const std::array<uint8_t, EFUSE_AREA_SIZE>& area) {
    std::filesystem::create_directories(stateDir_);
    char name[32];
    std::snprintf(name, sizeof name, "chip%02u.efuse", chip);
    std::ofstream(stateDir_ / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(area.data()), static_cast<std::streamsize>(area.size()));
  }

  // Starts the host with `adapters` simulated chips and waits until their
  // endpoints KDUSBNET00.. are there.
  bool Start(unsigned adapters) {
    pid_ = Spawn(KD5510D_PATH,
                 {"--simulate", std::to_string(adapters), "--device-dir", deviceDir_.string(), "--state",
                  stateDir_.string()},
                 base_ / "kd5510d.out", base_ / "kd5510d.err");
    if (pid_ == 0) return false;
    for (unsigned slot = 0; slot < adapters; ++slot) {
      if (!WaitEndpoint(slot, true)) return false;
    }
    return true;
  }

  // `kd5510d ctl ARGS...` against this host.
  bool Ctl(const std::vector<std::string>& args) {
    std::vector<std::string> all{"ctl", "--device-dir", deviceDir_.string()};
    all.insert(all.end(), args.begin(), args.end());
    const ProcessResult r = RunProgram(KD5510D_PATH, all, base_);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    return r.code == 0;
  }

  // Present: the endpoint answers a request (its file shows up before it
  // listens, and it listens a moment before the driver takes requests).
  // Absent: its file is gone.
  bool WaitEndpoint(unsigned slot, bool present) {
    const auto path = deviceDir_ / DeviceBaseName(slot);
    const auto deadline = std::chrono::steady_clock::now() + kHostWait;
    while (std::chrono::steady_clock::now() < deadline) {
      if (present ? Answers(path) : !std::filesystem::exists(path)) return true;
      if (!Running()) break;
      std::this_thread::sleep_for(kPollPeriod);
    }
    ADD_FAILURE() << "endpoint " << path << (present ? " never came" : " never went") << "\n" << Log();
    return false;
  }

  // Ends the host with SIGTERM (SIGKILL when it does not end in time); its
  // exit code, -1 when it was not running or had to be killed.
  int Stop() {
    if (pid_ == 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + kHostWait;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        ADD_FAILURE() << "kd5510d did not end on SIGTERM\n" << Log();
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        pid_ = 0;
        return -1;
      }
      std::this_thread::sleep_for(kPollPeriod);
    }
    pid_ = 0;
    return ExitCode(status);
  }

  std::string Log() const { return ReadWhole(base_ / "kd5510d.err"); }

 private:
  // One MAC register read, sent as the control protocol frames it.
  static bool Answers(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool answered = false;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      uint8_t request[16];
      StoreLe32(request, IOCTL_READ_VENDOR_REG);
      StoreLe32(request + 4, 4);
      StoreLe32(request + 8, 4);
      StoreLe32(request + 12, VENDOR_MAC_LOW);
      uint8_t reply[64];
      answered = send(fd, request, sizeof request, MSG_NOSIGNAL) == sizeof request &&
                 recv(fd, reply, sizeof reply, 0) >= 8 && LoadLe32(reply) == 0;
    }
    close(fd);
    return answered;
  }

  bool Running() {
    int status = 0;
    if (pid_ == 0) return false;
    if (waitpid(pid_, &status, WNOHANG) == 0) return true;
    pid_ = 0;
    return false;
  }

  std::filesystem::path base_;
  std::filesystem::path deviceDir_;
  std::filesystem::path stateDir_;
  pid_t pid_ = 0;
};

}  // namespace kd5510::testing
