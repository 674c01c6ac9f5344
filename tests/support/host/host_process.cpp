/*
 * Builds the host's command line, starts it and polls until it serves requests, then runs ctl
 * commands against it and ends it. The paths come from one temporary directory, and Start keeps
 * the environment it used so that RunCtl reaches the same host. Each wait goes through WaitUntil,
 * which takes a probe function and a path and gives up early when the process has ended.
 */
#include "tests/support/host/host_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <thread>

#include "common/control_codes.h"
#include "common/device_names.h"
#include "tests/support/host/admin_probe.h"
#include "tests/support/host/endpoint_client.h"
#include "tests/support/process/files.h"

namespace kd5510::testing {
namespace {

constexpr unsigned kProbeReplySeconds = 10;
// Starts a program with another user's ids (util-linux).
constexpr char kSetpriv[] = "/usr/bin/setpriv";
constexpr char kPrlimit[] = "/usr/bin/prlimit";
constexpr uint32_t kStatusSuccess = 0;

// The driver takes requests at the endpoint: a probe, which never reaches
// the chip, so what the chip sees is the test's own traffic.
bool EndpointAnswers(const std::string& path) {
  // Each try uses a new connection, closed on return. The receive limit keeps a host that accepts
  // but never replies from blocking WaitUntil for good.
  EndpointClient client;
  if (!client.Connect(path) || !client.LimitReceiveWait(kProbeReplySeconds)) return false;
  const Reply reply = client.Request(IOCTL_PROBE, {}, 0);
  return reply.received && reply.status == kStatusSuccess;
}

bool Gone(const std::string& path) { return !PathExists(path); }

}  // namespace

// base_ is declared before both paths, so its directory is already set up when they are derived
// from it.
HostProcess::HostProcess() : deviceDir_(base_.File("dev")), stateDir_(base_.File("state")) {}

HostProcess::~HostProcess() { Stop(); }

std::string HostProcess::Endpoint(unsigned slot) const {
  return (deviceDir_ / DeviceBaseName(slot)).string();
}

std::string HostProcess::AdminSocket() const { return (deviceDir_ / "kd5510d.ctl").string(); }

// The chip number is padded to two digits: chip 3 with kind "flash" gives chip03.flash.
std::filesystem::path HostProcess::StateFile(unsigned chip, const char* kind) const {
  char name[32];
  std::snprintf(name, sizeof name, "chip%02u.%s", chip, kind);
  return stateDir_ / name;
}

// Makes the state directory itself, since this has to run before Start for the host to find the
// area.
void HostProcess::WriteEfuseState(unsigned chip, const std::array<uint8_t, EFUSE_AREA_SIZE>& area) {
  std::filesystem::create_directories(stateDir_);
  WriteBytes(StateFile(chip, "efuse"), std::string(area.begin(), area.end()));
}

// A file of the wrong size fails the test but still returns an area: the bytes that fit are copied
// and the rest stay zero.
std::array<uint8_t, EFUSE_AREA_SIZE> HostProcess::EfuseState(unsigned chip) const {
  const std::string bytes = ReadBytes(StateFile(chip, "efuse"));
  std::array<uint8_t, EFUSE_AREA_SIZE> area{};
  EXPECT_EQ(bytes.size(), area.size());
  std::copy_n(bytes.begin(), std::min(bytes.size(), area.size()), area.begin());
  return area;
}

std::string HostProcess::FlashState(unsigned chip) const {
  return ReadBytes(StateFile(chip, "flash"));
}

// Zero latency means the option is left off, not passed as 0.
bool HostProcess::Start(unsigned chips, unsigned usbLatencyUs) {
  HostStart start;
  start.chips = chips;
  if (usbLatencyUs != 0) start.usbLatencyUs = usbLatencyUs;
  return Start(start);
}

bool HostProcess::Start(const HostStart& start) {
  if (base_.Path().empty()) return false;
  std::vector<std::string> args{"--simulate", std::to_string(start.chips)};
  // Cleared first, so a restart with directories as options does not leave RunCtl using the
  // environment of an earlier start.
  environment_.reset();
  if (start.directoriesInEnvironment) {
    environment_ = EnvironmentWith(
        {"KD5510_DEVICE_DIR=" + deviceDir_.string(), "KD5510_STATE_DIR=" + stateDir_.string()},
        "KD5510_");
  } else {
    args.insert(args.end(),
                {"--device-dir", deviceDir_.string(), "--state", stateDir_.string()});
  }
  if (start.usbLatencyUs.has_value()) {
    args.insert(args.end(), {"--usb-latency-us", std::to_string(*start.usbLatencyUs)});
  }
  if (!start.capture.empty()) args.insert(args.end(), {"--capture", start.capture});
  args.insert(args.end(), start.options.begin(), start.options.end());

  SpawnOptions options;
  options.out = base_.File("kd5510d.out");
  options.err = base_.File("kd5510d.err");
  options.environment = environment_;
  std::string program = KD5510D_PATH;
  // The command is wrapped from the inside out, each step putting its arguments and the program so
  // far in front. With user 1000 and limit 50 it ends as: setpriv --reuid=1000 --regid=1000
  // --clear-groups prlimit --nproc=50:50 kd5510d --simulate and so on.
  if (start.user.has_value()) {
    const std::string id = std::to_string(*start.user);
    // The user passes through the test's directory into its own two.
    std::error_code ignored;
    for (const std::filesystem::path& dir : {deviceDir_, stateDir_}) {
      // Made here rather than by the host, because they must exist before they can be handed to
      // the user. An error is ignored at this point since chmod then fails on the missing
      // directory and reports it.
      std::filesystem::create_directories(dir, ignored);
      if (chmod(dir.c_str(), 0700) != 0 || chown(dir.c_str(), *start.user, *start.user) != 0) {
        ADD_FAILURE() << "cannot give " << dir << " to uid " << id;
        return false;
      }
    }
    // Search permission alone lets the other user reach the two directories by name without
    // listing this one.
    if (chmod(base_.Path().c_str(), 0711) != 0) return false;
    if (start.processLimit.has_value()) {
      const std::string limit = std::to_string(*start.processLimit);
      // Soft and hard limit are the same, so the host cannot raise its own limit again as an
      // ordinary user.
      args.insert(args.begin(), {"--nproc=" + limit + ":" + limit, program});
      program = kPrlimit;
    }
    args.insert(args.begin(), {"--reuid=" + id, "--regid=" + id, "--clear-groups", program});
    program = kSetpriv;
  }
  if (!process_.Start(program, args, options)) return false;
  // Ready means every slot from 0 to chips - 1 answers and then the admin socket does; the first
  // wait that fails ends the start.
  for (unsigned slot = 0; slot < start.chips; ++slot) {
    if (!WaitEndpoint(slot, true)) return false;
  }
  return WaitUntil("admin socket", AdminAnswers, AdminSocket());
}

ProcessResult HostProcess::RunCtl(const std::vector<std::string>& args) {
  std::vector<std::string> all{"ctl"};
  // With an environment kept from Start, ctl finds the device directory there, so the option is
  // left out.
  if (!environment_.has_value()) all.insert(all.end(), {"--device-dir", deviceDir_.string()});
  all.insert(all.end(), args.begin(), args.end());
  return RunProgram(KD5510D_PATH, all, environment_);
}

bool HostProcess::Ctl(const std::vector<std::string>& args) {
  const ProcessResult r = RunCtl(args);
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  return r.code == 0;
}

bool HostProcess::WaitEndpoint(unsigned slot, bool present) {
  return present ? WaitUntil("endpoint", EndpointAnswers, Endpoint(slot))
                 : WaitUntil("end of endpoint", Gone, Endpoint(slot));
}

// Looks before it checks the process or sleeps, so a condition that already holds returns at once.
// A host that has ended fails the test straight away with its log instead of using up the whole of
// kHostWait.
bool HostProcess::WaitUntil(const std::string& what, bool (*ready)(const std::string&),
                            const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + kHostWait;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready(path)) return true;
    if (!process_.Running()) {
      ADD_FAILURE() << "kd5510d ended while the test waited for the " << what << " " << path
                    << "\n" << Log();
      return false;
    }
    std::this_thread::sleep_for(kHostPollPeriod);
  }
  ADD_FAILURE() << "no " << what << " " << path << " within " << kHostWait.count() << " s\n"
                << Log();
  return false;
}

int HostProcess::Stop() {
  // When the signal cannot be delivered there is no shutdown to time, so the wait is made without
  // kHostWait.
  if (!process_.Signal(SIGTERM)) return process_.Wait();
  return process_.Wait(kHostWait);
}

std::string HostProcess::Log() const { return ReadBytes(base_.File("kd5510d.err")); }

}  // namespace kd5510::testing
