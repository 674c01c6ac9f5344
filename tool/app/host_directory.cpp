#include "tool/app/host_directory.h"

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <system_error>

#include "common/device_dir.h"
#include "common/device_names.h"
#include "tool/app/command_start.h"
#include "tool/app/messages.h"
#include "tool/efuse/adapter_device.h"

namespace kd5510 {
namespace {

constexpr char kDeviceDirVariable[] = "KD5510_DEVICE_DIR";

bool Exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

}  // namespace

HostDirectory::HostDirectory(const ParsedArguments& parsed) {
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
  const std::filesystem::path dir(path_);
  if (Exists(dir / HOST_ADMIN_SOCKET_NAME)) return true;
  for (int slot = 0; slot < ADAPTER_SLOTS; ++slot) {
    if (Exists(dir / DeviceBaseName(static_cast<unsigned>(slot)))) return true;
  }
  return false;
}

int NoHost(std::ostream& err, const HostDirectory& host) {
  return CommandFailed(err, std::string(MSG_NO_HOST_1) + host.Path() + MSG_NO_HOST_2 + host.Path() +
                                MSG_NO_HOST_3);
}

}  // namespace kd5510
