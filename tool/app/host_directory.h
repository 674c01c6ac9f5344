// Where the commands that talk to adapters look for kd5510d: --device-dir
// when given, else the device directory rule both programs share. The
// control devices are opened through that rule, so for the command's
// length a given --device-dir stands in for KD5510_DEVICE_DIR.
#pragma once

#include <chrono>
#include <iosfwd>
#include <optional>
#include <string>

#include "tool/app/options.h"

namespace kd5510 {

// How long a command waits for a host that is still starting: its lock is
// in the directory, its admin socket not yet (many chips, a slow bus).
inline constexpr std::chrono::milliseconds kHostStartWait{5000};

class HostDirectory {
 public:
  explicit HostDirectory(const ParsedArguments& parsed,
                         std::chrono::milliseconds startWait = kHostStartWait);
  // Puts KD5510_DEVICE_DIR back as it was.
  ~HostDirectory();
  HostDirectory(const HostDirectory&) = delete;
  HostDirectory& operator=(const HostDirectory&) = delete;

  const std::string& Path() const { return path_; }
  // A host serves the directory: it holds a control endpoint or the host's
  // admin socket. A host without adapters still has its admin socket. A
  // host that holds the directory's lock but has no admin socket yet is
  // still starting, and is waited for up to the start wait; a missing
  // directory, or one without a host's lock, is answered at once.
  bool Served() const;
  // Why the last Served() found no host it may use, when that was a
  // permission: empty otherwise.
  const std::string& Denied() const { return denied_; }

 private:
  bool Look() const;
  void WaitWhileStarting() const;

  std::string path_;
  std::chrono::milliseconds startWait_;
  bool replaced_ = false;
  std::optional<std::string> previous_;
  mutable std::string denied_;  // the last look's finding, for NoHost
};

// "kd5510efuse: no kd5510d ..." naming the directory and how to start one,
// or "...: permission denied ..." when the directory or its host is
// another user's; returns the fail exit code.
int NoHost(std::ostream& err, const HostDirectory& host);

}  // namespace kd5510
