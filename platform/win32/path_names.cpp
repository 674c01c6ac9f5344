/*
 * Sorts a name by its prefix into a control endpoint or a file path and builds the path to open.
 * Nothing here touches the file system, so success does not mean that the target exists.
 */
#include "platform/win32/path_names.h"

#include <algorithm>
#include <cctype>

#include "common/device_dir.h"
#include "platform/win32/win32_errors.h"

namespace kd5510::win32 {

namespace {

constexpr std::string_view DEVICE_PREFIX = "\\\\.\\";
constexpr std::string_view NETWORK_PREFIX = "\\\\";

// Refusing separators and dot names keeps a device name from leading out of the device directory.
bool IsPlainBaseName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of("\\/") == std::string_view::npos;
}

bool HasDriveLetter(std::string_view name) {
  return name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':';
}

}  // namespace

DWORD ResolveWin32Name(std::string_view name, ResolvedName& resolved) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return ERROR_INVALID_NAME;
  // Must come before the network test: "\\.\NAME" also starts with two backslashes and would be
  // refused there.
  if (name.substr(0, DEVICE_PREFIX.size()) == DEVICE_PREFIX) {
    std::string_view base = name.substr(DEVICE_PREFIX.size());
    if (!IsPlainBaseName(base)) return ERROR_INVALID_NAME;
    resolved.isDevice = true;
    resolved.path = DeviceEndpointPath(std::string(base));
    return ERROR_SUCCESS;
  }
  if (name.substr(0, NETWORK_PREFIX.size()) == NETWORK_PREFIX || HasDriveLetter(name)) {
    return ERROR_INVALID_NAME;
  }
  resolved.isDevice = false;
  resolved.path.assign(name);
  std::replace(resolved.path.begin(), resolved.path.end(), '\\', '/');
  return ERROR_SUCCESS;
}

}  // namespace kd5510::win32
