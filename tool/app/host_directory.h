// Where the commands that talk to adapters look for kd5510d: --device-dir
// when given, else the device directory rule both programs share. The
// control devices are opened through that rule, so for the command's
// length a given --device-dir stands in for KD5510_DEVICE_DIR.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "tool/app/options.h"

namespace kd5510 {

class HostDirectory {
 public:
  explicit HostDirectory(const ParsedArguments& parsed);
  // Puts KD5510_DEVICE_DIR back as it was.
  ~HostDirectory();
  HostDirectory(const HostDirectory&) = delete;
  HostDirectory& operator=(const HostDirectory&) = delete;

  const std::string& Path() const { return path_; }
  // A host serves the directory: it holds a control endpoint or the host's
  // admin socket. A host without adapters still has its admin socket.
  bool Served() const;

 private:
  std::string path_;
  bool replaced_ = false;
  std::optional<std::string> previous_;
};

// "kd5510efuse: no kd5510d ..." naming the directory and how to start one;
// returns the fail exit code.
int NoHost(std::ostream& err, const HostDirectory& host);

}  // namespace kd5510
