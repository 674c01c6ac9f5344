#include "host/host_main.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "host/admin_commands.h"
#include "host/admin_socket.h"
#include "host/directories.h"
#include "host/driver_host.h"
#include "host/host_log.h"
#include "host/options.h"
#include "host/signals.h"
#include "platform/kernel/verifier.h"
#include "platform/ndis/device_registration.h"
#include "platform/ndis/endpoint_access.h"

namespace kd5510::host {

namespace {

constexpr int kExitClean = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr char kLockName[] = "kd5510d.lock";

// One host per device directory: held for the host's life.
class DirectoryLock {
 public:
  bool Take(const std::string& deviceDir, std::string* error) {
    path_ = deviceDir + "/" + kLockName;
    fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) {
      *error = "cannot open " + path_ + ": " + std::strerror(errno);
      return false;
    }
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      *error = "another kd5510d serves " + deviceDir;
      close(fd_);
      fd_ = -1;
      return false;
    }
    return true;
  }
  ~DirectoryLock() {
    if (fd_ < 0) return;
    unlink(path_.c_str());
    close(fd_);
  }

 private:
  std::string path_;
  int fd_ = -1;
};

// Verifier reports are logged and counted instead of ending the process,
// so that the shutdown still halts, unloads and reports.
std::atomic<unsigned> g_verifierReports{0};

void LogLedger() {
  const kernel::Ledger ledger = kernel::GetLedger();
  if (ledger.Empty()) {
    HostLog("pool ledger: empty");
    return;
  }
  std::istringstream lines(ledger.Describe());
  std::string line;
  while (std::getline(lines, line)) HostLog("pool ledger: %s", line.c_str());
}

int Serve(const HostOptions& options) {
  BlockTerminationSignals();
  const std::string deviceDir = ChooseDeviceDirectory(options.deviceDir);
  const std::string stateDir = ChooseStateDirectory(options.stateDir);
  std::string error;
  if (!ndis::PrepareEndpointDirectory(deviceDir, &error)) {
    HostLog("device directory: %s", error.c_str());
    return kExitFailed;
  }
  if (!PrepareStateDirectory(stateDir, &error)) {
    HostLog("state directory: %s", error.c_str());
    return kExitFailed;
  }
  DirectoryLock lock;
  if (!lock.Take(deviceDir, &error)) {
    HostLog("%s", error.c_str());
    return kExitFailed;
  }
  kernel::SetVerifierFailureHandler([](const std::string& message) {
    ++g_verifierReports;
    HostLog("verifier: %s", message.c_str());
  });

  ndis::ServeControlDevicesIn(deviceDir);
  std::unique_ptr<DriverHost> host = DriverHost::Start(options, stateDir, &error);
  if (host == nullptr) {
    HostLog("%s", error.c_str());
    ndis::ServeControlDevicesIn("");
    return kExitFailed;
  }
  std::unique_ptr<AdminServer> admin = AdminServer::Open(
      deviceDir, [&host](const std::vector<std::string>& words) {
        return RunAdminCommand(*host, words);
      },
      &error);
  if (admin == nullptr) {
    HostLog("admin socket: %s", error.c_str());
    host->Stop();
    ndis::ServeControlDevicesIn("");
    return kExitFailed;
  }
  HostLog("serving %u simulated chip(s); devices in %s, state in %s", host->ChipCount(),
          deviceDir.c_str(), stateDir.c_str());

  const int signal = WaitForTerminationSignal();
  HostLog("%s: halting every adapter", strsignal(signal));
  admin->Close();
  const bool clean = host->Stop();
  host.reset();
  ndis::ServeControlDevicesIn("");
  LogLedger();
  const bool empty = kernel::GetLedger().Empty();
  if (!clean || !empty || g_verifierReports != 0) {
    HostLog("the driver did not end cleanly");
    return kExitFailed;
  }
  return kExitClean;
}

int Ctl(const CtlOptions& ctl) {
  const std::string deviceDir = ChooseDeviceDirectory(ctl.deviceDir);
  AdminReply reply;
  std::string error;
  if (!SendAdminRequest(deviceDir, ctl.words, &reply, &error)) {
    std::fprintf(stderr, "kd5510d ctl: %s\n", error.c_str());
    return kExitFailed;
  }
  std::fputs(reply.text.c_str(), reply.exitCode == kCtlDone ? stdout : stderr);
  return reply.exitCode;
}

}  // namespace

int Kd5510dMain(int argc, const char* const* argv) {
  CommandLine line;
  std::string error;
  if (!ParseCommandLine(argc, argv, &line, &error)) {
    std::fprintf(stderr, "kd5510d: %s\n%s", error.c_str(), UsageText());
    return kExitUsage;
  }
  switch (line.mode) {
    case Mode::Help:
      std::fputs(UsageText(), stdout);
      return kExitClean;
    case Mode::Ctl:
      return Ctl(line.ctl);
    case Mode::Serve:
      return Serve(line.host);
  }
  return kExitUsage;
}

}  // namespace kd5510::host
