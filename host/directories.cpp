/*
 * Picks the device and state directories, and makes the state directory usable. An option wins
 * outright. Otherwise StateDirectoryFor decides from the values passed to it, which
 * ChooseStateDirectory gathers from the environment and the user database. The chosen path may be
 * empty, and PrepareStateDirectory turns that into an error before it touches the file system.
 */
#include "host/directories.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/device_dir.h"

namespace kd5510::host {

namespace {

bool IsSet(const char* variable) { return variable != nullptr && variable[0] != '\0'; }

std::string HomeDirectory() {
  const char* home = std::getenv("HOME");
  if (IsSet(home)) return home;
  // The effective user is looked up, the same identity that the root test in StateDirectoryFor
  // uses.
  const passwd* entry = getpwuid(geteuid());
  return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
}

}  // namespace

std::string ChooseDeviceDirectory(const std::string& option) {
  return option.empty() ? DeviceDirectory() : option;
}

std::string StateDirectoryFor(const char* stateDirVariable, uid_t effectiveUid,
                              const char* stateHomeVariable, const char* home,
                              DirectoryLayout layout) {
  // The first match wins. User 1000 outside the System layout, with both variables unset and home
  // /home/u, gets /home/u/.local/state/kd5510; user 0 never gets as far as the home.
  if (IsSet(stateDirVariable)) return stateDirVariable;
  if (effectiveUid == 0 || layout == DirectoryLayout::System) return "/var/lib/kd5510";
  if (IsSet(stateHomeVariable)) return std::string(stateHomeVariable) + "/kd5510";
  if (IsSet(home)) return std::string(home) + "/.local/state/kd5510";
  return "";
}

std::string ChooseStateDirectory(const std::string& option) {
  if (!option.empty()) return option;
  const std::string home = HomeDirectory();
  return StateDirectoryFor(std::getenv("KD5510_STATE_DIR"), geteuid(),
                           std::getenv("XDG_STATE_HOME"), home.empty() ? nullptr : home.c_str(),
                           BuiltDirectoryLayout());
}

const char* StateDirectoryRuleText() {
  return BuiltDirectoryLayout() == DirectoryLayout::System
             ? "$KD5510_STATE_DIR, else /var/lib/kd5510"
             : "$KD5510_STATE_DIR, else /var/lib/kd5510 for root,\n"
               "else $XDG_STATE_HOME/kd5510, else ~/.local/state/kd5510";
}

bool PrepareStateDirectory(const std::string& dir, std::string* error) {
  if (dir.empty()) {
    *error = "no state directory: set KD5510_STATE_DIR or HOME, or give --state";
    return false;
  }
  struct stat info {};
  if (stat(dir.c_str(), &info) != 0) {
    const std::filesystem::path parent = std::filesystem::path(dir).parent_path();
    // This result can be dropped: if a parent is still missing, mkdir fails too and its errno
    // gives the reason.
    std::error_code ignored;
    if (!parent.empty()) std::filesystem::create_directories(parent, ignored);
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      *error = "cannot create " + dir + ": " + std::strerror(errno);
      return false;
    }
    // mkdir also accepts EEXIST, as another process may have created the path since the first
    // stat, so the type is read afresh for the check below.
    if (stat(dir.c_str(), &info) != 0) {
      *error = "cannot examine " + dir + ": " + std::strerror(errno);
      return false;
    }
  }
  if (!S_ISDIR(info.st_mode)) {
    *error = dir + " is not a directory";
    return false;
  }
  return true;
}

}  // namespace kd5510::host
