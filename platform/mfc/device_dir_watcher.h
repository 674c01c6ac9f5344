// Device-change notifications: watches the directory where control
// endpoints appear and disappear, and posts WM_DEVICECHANGE
// (DBT_DEVNODES_CHANGED) to a window after each burst of changes, and once
// more half a second after an entry arrived, when the directory has been
// quiet that long. A directory that does not exist yet (no driver host
// running) is waited for in its parent; its creation and removal count as
// changes too.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "platform/mfc/win_types.h"

namespace kd5510::mfc {

class DeviceDirWatcher {
 public:
  // Only entries whose names start with prefix count ("" for all).
  explicit DeviceDirWatcher(std::string dir, std::string prefix = "");
  ~DeviceDirWatcher();
  DeviceDirWatcher(const DeviceDirWatcher&) = delete;
  DeviceDirWatcher& operator=(const DeviceDirWatcher&) = delete;

  // Starts watching for target; false with the reason in *error when the
  // directory's parent cannot be watched.
  bool Start(HWND target, std::string* error);
  void Stop();

 private:
  void Run();
  bool WatchDir();
  void Notify();

  std::string dir_;
  std::string parent_;
  std::string leaf_;
  std::string prefix_;
  HWND target_ = nullptr;
  int inotify_ = -1;
  int stopEvent_ = -1;
  int dirWatch_ = -1;
  int parentWatch_ = -1;
  std::thread thread_;
};

}  // namespace kd5510::mfc
