/*
 * Runs the daemon or sends a command to a running one, as the command line says. Serve prepares
 * and locks both directories, starts the driver host, opens the admin socket and waits for a
 * termination signal; it then closes the socket, stops the host and checks what the driver left
 * behind. Ctl makes a single request over that socket and passes the reply on. Verifier reports
 * reach Serve's exit code through a global counter.
 */
#include "host/host_main.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include <unistd.h>

#include "common/device_dir.h"
#include "common/device_names.h"
#include "host/admin_commands.h"
#include "host/admin_socket.h"
#include "host/directories.h"
#include "host/driver_host.h"
#include "host/host_lock.h"
#include "host/log/host_log.h"
#include "host/log/journal_stream.h"
#include "host/log_routing.h"
#include "host/options.h"
#include "host/signals.h"
#include "platform/kernel/verifier.h"
#include "platform/ndis/device_registration.h"
#include "platform/ndis/endpoint_access.h"
#include "platform/tap/tap_rights.h"
#include "platform/usb_libusb/bus_presence.h"

namespace kd5510::host {

namespace {

constexpr int kExitClean = 0;
constexpr int kExitFailed = 1;
// Also returned when this process may not create the network interfaces asked for.
constexpr int kExitUsage = 2;

// One host per device directory, and one per state directory: two hosts
// on the same chip files would each overwrite what the other wrote. The
// state directory's lock names the device directory of its holder.
bool TakeLocks(const std::string& deviceDir, const std::string& stateDir, HostLock* deviceLock,
               HostLock* stateLock) {
  std::string held;
  std::string error;
  switch (deviceLock->Take(deviceDir + "/" + HOST_LOCK_NAME, deviceDir + "\n", &held, &error)) {
    case HostLock::Outcome::Taken:
      break;
    case HostLock::Outcome::Held:
      HostError("another kd5510d serves %s", deviceDir.c_str());
      return false;
    case HostLock::Outcome::Failed:
      HostError("device directory: %s", error.c_str());
      return false;
  }
  // If this second lock is refused, the first is released when Serve returns and its HostLock is
  // destroyed.
  switch (stateLock->Take(stateDir + "/" + HOST_LOCK_NAME, deviceDir + "\n", &held, &error)) {
    case HostLock::Outcome::Taken:
      return true;
    case HostLock::Outcome::Held:
      while (!held.empty() && held.back() == '\n') held.pop_back();
      // The holder locks the file before it writes the note, so there may be nothing to name yet.
      if (held.empty()) {
        HostError("another kd5510d uses the state directory %s", stateDir.c_str());
      } else {
        HostError("another kd5510d, serving %s, uses the state directory %s", held.c_str(),
                  stateDir.c_str());
      }
      return false;
    case HostLock::Outcome::Failed:
      HostError("state directory: %s", error.c_str());
      return false;
  }
  return false;
}

// Verifier reports are logged and counted instead of ending the process,
// so that the shutdown still halts, unloads and reports.
std::atomic<unsigned> g_verifierReports{0};

void LogLedger() {
  const kernel::Ledger ledger = kernel::GetLedger();
  if (ledger.Empty()) {
    HostLog("pool ledger: empty");
    return;
  }
  // Split up so that every line of the description gets its own log prefix.
  std::istringstream lines(ledger.Describe());
  std::string line;
  while (std::getline(lines, line)) HostError("pool ledger: %s", line.c_str());
}

// Control device slots go to adapters in order of start; the rest run
// without one.
void WarnOfAdaptersWithoutControlDevice(unsigned chips) {
  // Returning here for 0 chips also keeps chips - 1 below from wrapping around. With 4 slots and 6
  // chips, for example, the warning would name chips 4 to 5.
  if (chips <= CONTROL_DEVICE_SLOT_COUNT) return;
  HostError("warning: only %u control devices: chips %u to %u run without one",
            CONTROL_DEVICE_SLOT_COUNT, CONTROL_DEVICE_SLOT_COUNT, chips - 1);
}

int Serve(const HostOptions& options) {
  SetLogLevel(options.logLevel);
  // Started by the service, the log's levels become the journal's
  // priorities; a by-hand run's stderr stays plain.
  SetJournalPrefixes(IsJournalStream(std::getenv("JOURNAL_STREAM"), STDERR_FILENO));
  // Network interfaces are checked for before anything is made.
  std::string why;
  if ((options.netdev || !options.wires.empty()) && !tap::MayCreateInterfaces(&why)) {
    // When both options are given, the message names --netdev.
    HostError("%s: %s", options.netdev ? "--netdev" : "--wire", why.c_str());
    return kExitUsage;
  }
  LogRouting routing;
  // Blocked before the host starts, because new threads inherit the signal mask; the signal then
  // stays pending for WaitForTerminationSignal instead of ending the process without a halt.
  BlockTerminationSignals();
  const std::string deviceDir = ChooseDeviceDirectory(options.deviceDir);
  const std::string stateDir = ChooseStateDirectory(options.stateDir);
  std::string error;
  if (!ndis::PrepareEndpointDirectory(deviceDir, &error)) {
    HostError("device directory: %s", error.c_str());
    return kExitFailed;
  }
  if (!PrepareStateDirectory(stateDir, &error)) {
    HostError("state directory: %s", error.c_str());
    return kExitFailed;
  }
  // Both locks are declared before the host and so are released after it: no other daemon gets at
  // the chip files while this one still uses them. Take creates the lock file but not its
  // directory, so the directories are prepared first.
  HostLock deviceLock;
  HostLock stateLock;
  if (!TakeLocks(deviceDir, stateDir, &deviceLock, &stateLock)) return kExitFailed;
  // Installed before the driver loads, so that reports made during its start count as well.
  kernel::SetVerifierFailureHandler([](const std::string& message) {
    ++g_verifierReports;
    HostError("verifier: %s", message.c_str());
  });
  WarnOfAdaptersWithoutControlDevice(options.simulate);

  // Declared before the host, so it outlives it: the devices are served
  // until the last adapter has halted.
  ndis::ServedControlDevices served(deviceDir);
  // On failure the reason is in error, and the parts already built have been taken down again by
  // the host's destructor.
  std::unique_ptr<DriverHost> host = DriverHost::Start(options, stateDir, &error);
  if (host == nullptr) {
    HostError("%s", error.c_str());
    return kExitFailed;
  }
  // The handler refers to the host pointer itself, not to a copy, so no command may run once that
  // pointer is reset.
  std::unique_ptr<AdminServer> admin = AdminServer::Open(
      deviceDir, [&host](const std::vector<std::string>& words) {
        return RunAdminCommand(*host, words);
      },
      &error);
  if (admin == nullptr) {
    HostError("admin socket: %s", error.c_str());
    host->Stop();
    return kExitFailed;
  }
  if (options.usb) {
    std::string ids;
    for (const DeviceId& id : options.binds) {
      // A separator of 2, a pair of 9 and the terminator make 12 characters, which fits as long as
      // each id has at most four hex digits.
      char text[16];
      std::snprintf(text, sizeof text, "%s%04X:%04X", ids.empty() ? "" : ", ", id.vendor,
                    id.product);
      ids += text;
    }
    HostLog("serving the devices %s on this machine's USB bus as they arrive; devices in %s, "
            "state in %s",
            ids.c_str(), deviceDir.c_str(), stateDir.c_str());
    // libusb starts without a bus and then only waits; say why nothing comes.
    if (const std::string noBus = usb_libusb::UsbBusProblem(); !noBus.empty()) {
      HostError("warning: no usable USB bus on this machine (%s): no board can arrive until "
                "one appears; waiting",
                noBus.c_str());
    }
  } else {
    HostLog("serving %u simulated chip(s); devices in %s, state in %s", host->ChipCount(),
            deviceDir.c_str(), stateDir.c_str());
  }

  const int signal = WaitForTerminationSignal();
  HostLog("%s: halting every adapter", strsignal(signal));
  // Closed first, so that operator commands are over before the host they work on is stopped and
  // destroyed.
  admin->Close();
  const bool clean = host->Stop();
  // Destroyed before the ledger is read, so that what the host itself held is not counted as left
  // behind.
  host.reset();
  LogLedger();
  const bool empty = kernel::GetLedger().Empty();
  // Each of the three is enough to fail: an unclean unload, an entry left in the ledger, or a
  // single verifier report, even if the shutdown itself went well.
  if (!clean || !empty || g_verifierReports != 0) {
    HostError("the driver did not end cleanly");
    return kExitFailed;
  }
  return kExitClean;
}

// Each line of `text` on `stream`, after `prefix`.
void PrintLines(std::FILE* stream, const char* prefix, const std::string& text) {
  // A final line end adds no empty line, and empty text prints nothing.
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) std::fprintf(stream, "%s%s\n", prefix, line.c_str());
}

void PrintUsageError(const char* program, const std::string& error) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", program,
               error.c_str(), program);
}

int Ctl(const CtlOptions& ctl) {
  const std::string deviceDir = ChooseDeviceDirectory(ctl.deviceDir);
  AdminReply reply;
  std::string error;
  // This covers a failed exchange only; a command that the daemon refuses comes back as a reply
  // with its own exit code.
  if (!SendAdminRequest(deviceDir, ctl.words, &reply, &error)) {
    std::fprintf(stderr, "kd5510d ctl: %s\n", error.c_str());
    return kExitFailed;
  }
  if (reply.exitCode == kCtlDone) {
    std::fputs(reply.text.c_str(), stdout);
  } else if (reply.exitCode == kCtlUsage) {
    // Only the first line of the reply is shown. Without a line end, find gives npos and substr
    // returns the whole text.
    PrintUsageError("kd5510d ctl", reply.text.substr(0, reply.text.find('\n')));
  } else {
    PrintLines(stderr, "kd5510d ctl: ", reply.text);
  }
  // The daemon's code becomes this process's exit code, so scripts can tell a refused command from
  // a done one.
  return reply.exitCode;
}

}  // namespace

int Kd5510dMain(int argc, const char* const* argv) {
  CommandLine line;
  std::string error;
  if (!ParseCommandLine(argc, argv, &line, &error)) {
    // The mode is read even though parsing failed, to point the user to the help of the right
    // command.
    PrintUsageError(line.mode == Mode::Ctl ? "kd5510d ctl" : "kd5510d", error);
    return kExitUsage;
  }
  switch (line.mode) {
    case Mode::Help:
      std::fputs(UsageText(), stdout);
      return kExitClean;
    case Mode::CtlHelp:
      std::fputs(CtlUsageText(), stdout);
      return kExitClean;
    case Mode::Version:
      std::printf("%s\n", VersionText());
      return kExitClean;
    case Mode::Ctl:
      return Ctl(line.ctl);
    case Mode::Serve:
      return Serve(line.host);
  }
  return kExitUsage;
}

}  // namespace kd5510::host
