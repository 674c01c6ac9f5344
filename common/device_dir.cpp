/*
 * Chooses the directory of the endpoints by trying its sources in a fixed order and returning at
 * the first that applies. DeviceDirectoryFor works on its arguments alone, DeviceDirectory feeds
 * it the environment and the effective uid, and DeviceEndpointPath appends a name to the result.
 * Nothing is cached, so a changed variable shows in the next call.
 */
#include "common/device_dir.h"

#include <cstdlib>

#include <unistd.h>

namespace kd5510 {

namespace {

bool IsSet(const char* variable) { return variable != nullptr && variable[0] != '\0'; }

}  // namespace

std::string DeviceDirectoryFor(const char* deviceDirVariable, const char* runtimeDirVariable,
                               uid_t effectiveUid, DirectoryLayout layout) {
  if (IsSet(deviceDirVariable)) return deviceDirVariable;
  // This test comes before the runtime variable, so root ignores XDG_RUNTIME_DIR even when it is
  // set.
  if (effectiveUid == 0 || layout == DirectoryLayout::System) return "/run/kd5510";
  if (IsSet(runtimeDirVariable)) return std::string(runtimeDirVariable) + "/kd5510";
  return "/tmp/kd5510-" + std::to_string(effectiveUid);
}

std::string DeviceDirectory() {
  return DeviceDirectoryFor(std::getenv("KD5510_DEVICE_DIR"), std::getenv("XDG_RUNTIME_DIR"),
                            geteuid(), BuiltDirectoryLayout());
}

const char* DeviceDirectoryRuleText() {
  return BuiltDirectoryLayout() == DirectoryLayout::System
             ? "$KD5510_DEVICE_DIR, else /run/kd5510"
             : "$KD5510_DEVICE_DIR, else /run/kd5510 for root,\n"
               "else $XDG_RUNTIME_DIR/kd5510, else /tmp/kd5510-<uid>";
}

std::string DeviceEndpointPath(const std::string& name) { return DeviceDirectory() + "/" + name; }

}  // namespace kd5510
