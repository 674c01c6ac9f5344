/*
 * Keeps runs and saves apart by holding a lock file open with no sharing, so the open handle is
 * the lock and the file's mere presence means nothing. Acquire retries only while another handle
 * is in the way, and the destructor releases whatever is still held.
 */
#include "tool/shell/settings_lock.h"

#include <filesystem>
#include <system_error>
#include <thread>

#include "platform/win32/win32.h"
#include "tool/operations/work_file_links.h"
#include "tool/shell/shell_texts.h"

namespace kd5510 {

namespace {

constexpr std::chrono::milliseconds kRetryPeriod{20};

// Beside the file the settings name leads to, so folders that link one
// settings file share its lock too.
std::string LockName() {
  const std::filesystem::path settings = FollowedPath(SETTINGS_FILE_BASE_NAME);
  // An unchanged path means there is no link to follow. A link to D:\shared\MPConf.ini gives
  // D:\shared\MPConf.ini.lock.
  if (settings == SETTINGS_FILE_BASE_NAME) return SETTINGS_LOCK_FILE_NAME;
  return settings.string() + ".lock";
}

}  // namespace

SettingsLock::~SettingsLock() { Release(); }

SettingsHold SettingsLock::Acquire(std::chrono::milliseconds wait) {
  // A second open would collide with this object's own handle and report Busy.
  if (Held()) return SettingsHold::Held;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    m_file = CreateFileA(LockName().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_file != INVALID_HANDLE_VALUE) return SettingsHold::Held;
    if (GetLastError() != ERROR_SHARING_VIOLATION) return SettingsHold::Unavailable;
    // Checked after the try, so a wait of zero still makes one; 50 ms gives tries at about 0, 20,
    // 40 and 60 ms.
    if (std::chrono::steady_clock::now() >= deadline) return SettingsHold::Busy;
    std::this_thread::sleep_for(kRetryPeriod);
  }
}

void SettingsLock::Release() {
  if (!Held()) return;
  CloseHandle(m_file);
  m_file = INVALID_HANDLE_VALUE;
}

std::string SettingsFilePath() {
  std::error_code error;
  std::filesystem::path directory = std::filesystem::current_path(error);
  if (error) directory = ".";
  return (directory / SETTINGS_FILE_BASE_NAME).string();
}

}  // namespace kd5510
