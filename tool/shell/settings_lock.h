// The exclusive hold on the settings file's next address: one run (or one
// save) at a time, across processes sharing a working directory. It is a
// lock file beside MPConf.ini held open without sharing: the settings file
// is replaced by a rename at every save, so a lock on the file itself would
// be left behind on the old file at the first save.
#pragma once

#include <chrono>
#include <string>

#include "platform/win32/win32_types.h"

namespace kd5510 {

enum class SettingsHold {
  Held,        // this object holds the lock
  Busy,        // another holder has it
  Unavailable  // the lock file cannot be opened (the directory is not writable)
};

class SettingsLock {
 public:
  SettingsLock() = default;
  ~SettingsLock();
  SettingsLock(const SettingsLock&) = delete;
  SettingsLock& operator=(const SettingsLock&) = delete;

  // Takes the lock, trying again until `wait` has passed while another
  // holder has it (zero: one try).
  SettingsHold Acquire(std::chrono::milliseconds wait = std::chrono::milliseconds{0});
  void Release();
  bool Held() const { return m_file != INVALID_HANDLE_VALUE; }

 private:
  HANDLE m_file = INVALID_HANDLE_VALUE;
};

// The settings file's full path, for messages.
std::string SettingsFilePath();

}  // namespace kd5510
