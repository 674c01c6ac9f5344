#include "tool/app/host_directory.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/device_dir.h"
#include "common/device_names.h"
#include "tool/app/command_start.h"
#include "tool/app/messages.h"
#include "tool/efuse/adapter_device.h"

namespace kd5510 {
namespace {

constexpr char kDeviceDirVariable[] = "KD5510_DEVICE_DIR";
constexpr std::chrono::milliseconds kStartPoll{50};

bool Exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

}  // namespace

HostDirectory::HostDirectory(const ParsedArguments& parsed, std::chrono::milliseconds startWait)
    : startWait_(startWait) {
  const std::string* given = parsed.Value("device-dir");
  if (given != nullptr && !given->empty()) {
    if (const char* old = std::getenv(kDeviceDirVariable)) previous_ = old;
    setenv(kDeviceDirVariable, given->c_str(), 1);
    replaced_ = true;
  }
  path_ = DeviceDirectory();
}

HostDirectory::~HostDirectory() {
  if (!replaced_) return;
  if (previous_) {
    setenv(kDeviceDirVariable, previous_->c_str(), 1);
  } else {
    unsetenv(kDeviceDirVariable);
  }
}

bool HostDirectory::Served() const {
  denied_.clear();
  struct stat info {};
  if (stat(path_.c_str(), &info) != 0) {
    if (errno == EACCES) denied_ = "its parent directory cannot be searched";
    return false;
  }
  const std::string owner = std::to_string(info.st_uid);
  // A host's directory is mode 0700: another user's cannot be looked into,
  // which is not the same as nothing running there.
  if (faccessat(AT_FDCWD, path_.c_str(), X_OK, AT_EACCESS) != 0) {
    if (errno == EACCES) denied_ = "the directory belongs to uid " + owner;
    return false;
  }
  WaitWhileStarting();
  if (!Look()) return false;
  // The host closes a connection from anyone but its own user and root.
  const uid_t self = geteuid();
  if (self != 0 && info.st_uid != self) {
    denied_ = "the directory belongs to uid " + owner + ", and kd5510d serves only its own user and root";
    return false;
  }
  return true;
}

bool HostDirectory::Look() const {
  const std::filesystem::path dir(path_);
  if (Exists(dir / HOST_ADMIN_SOCKET_NAME)) return true;
  for (int slot = 0; slot < ADAPTER_SLOTS; ++slot) {
    if (Exists(dir / DeviceBaseName(static_cast<unsigned>(slot)))) return true;
  }
  return false;
}

// The admin socket opens once every chip has started; until then, or until
// the lock goes with a host that failed to start, the host is starting.
void HostDirectory::WaitWhileStarting() const {
  const std::filesystem::path dir(path_);
  const auto deadline = std::chrono::steady_clock::now() + startWait_;
  while (Exists(dir / HOST_LOCK_NAME) && !Exists(dir / HOST_ADMIN_SOCKET_NAME) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kStartPoll);
  }
}

int NoHost(std::ostream& err, const HostDirectory& host) {
  if (!host.Denied().empty()) {
    return CommandFailed(err, std::string(MSG_HOST_DENIED_1) + host.Path() + MSG_HOST_DENIED_2 +
                                  host.Denied() + MSG_HOST_DENIED_3);
  }
  return CommandFailed(err, std::string(MSG_NO_HOST_1) + host.Path() + MSG_NO_HOST_2 + host.Path() +
                                MSG_NO_HOST_3 + host.Path() + MSG_NO_HOST_4);
}

}  // namespace kd5510
