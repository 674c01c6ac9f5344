#include "platform/mfc/device_dir_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/mfc/window_api.h"

namespace kd5510::mfc {
namespace {

constexpr uint32_t kEntryEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr uint32_t kSelfEvents = IN_DELETE_SELF | IN_MOVE_SELF;
constexpr int kArrivalSettleMs = 500;

std::string Trimmed(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

}  // namespace

DeviceDirWatcher::DeviceDirWatcher(std::string dir, std::string prefix)
    : dir_(Trimmed(std::move(dir))), prefix_(std::move(prefix)) {
  const std::size_t slash = dir_.rfind('/');
  if (slash == std::string::npos) {
    parent_ = ".";
    leaf_ = dir_;
  } else {
    parent_ = slash == 0 ? "/" : dir_.substr(0, slash);
    leaf_ = dir_.substr(slash + 1);
  }
}

DeviceDirWatcher::~DeviceDirWatcher() { Stop(); }

bool DeviceDirWatcher::Start(HWND target, std::string* error) {
  if (thread_.joinable()) {
    if (error) *error = "already watching";
    return false;
  }
  target_ = target;
  inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  stopEvent_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (inotify_ < 0 || stopEvent_ < 0) {
    if (error) *error = std::string("inotify: ") + std::strerror(errno);
    Stop();
    return false;
  }
  parentWatch_ = inotify_add_watch(inotify_, parent_.c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
  if (parentWatch_ < 0) {
    if (error) *error = "cannot watch " + parent_ + ": " + std::strerror(errno);
    Stop();
    return false;
  }
  WatchDir();  // may not exist yet: its parent tells when it appears
  thread_ = std::thread([this] { Run(); });
  return true;
}

void DeviceDirWatcher::Stop() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    if (write(stopEvent_, &one, sizeof one) < 0) {
      // An eventfd write fails only on overflow, which one write cannot reach.
    }
    thread_.join();
  }
  if (inotify_ >= 0) close(inotify_);
  if (stopEvent_ >= 0) close(stopEvent_);
  inotify_ = stopEvent_ = dirWatch_ = parentWatch_ = -1;
}

bool DeviceDirWatcher::WatchDir() {
  dirWatch_ = inotify_add_watch(inotify_, dir_.c_str(), kEntryEvents | kSelfEvents | IN_ONLYDIR);
  return dirWatch_ >= 0;
}

void DeviceDirWatcher::Notify() {
  // The window may be gone already; then there is nobody to tell.
  ::PostMessage(target_, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
}

void DeviceDirWatcher::Run() {
  alignas(inotify_event) char buffer[4096];
  int settle = -1;  // ms until the second notice of an arrival, -1 for none due
  for (;;) {
    pollfd fds[2] = {{inotify_, POLLIN, 0}, {stopEvent_, POLLIN, 0}};
    const int ready = poll(fds, 2, settle);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (ready == 0) {
      settle = -1;
      Notify();
      continue;
    }
    if (fds[1].revents != 0) return;
    bool changed = false;
    bool arrived = false;
    for (;;) {
      const ssize_t got = read(inotify_, buffer, sizeof buffer);
      if (got <= 0) break;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        const std::string name = event->len > 0 ? event->name : "";
        if (event->wd == parentWatch_) {
          // The device directory itself appeared: watch it; what it already
          // holds is a change.
          if (name == leaf_ && dirWatch_ < 0 && WatchDir()) changed = true;
        } else if (event->wd == dirWatch_) {
          if (event->mask & (kSelfEvents | IN_IGNORED)) {
            if (event->mask & IN_IGNORED) dirWatch_ = -1;
            changed = true;
          } else if (name.compare(0, prefix_.size(), prefix_) == 0) {
            changed = true;
            if (event->mask & (IN_CREATE | IN_MOVED_TO)) arrived = true;
          }
        }
      }
    }
    if (changed) Notify();
    // An endpoint that has just appeared may not serve requests for a
    // moment (its adapter is still starting): a search made at once can
    // miss it, so a second notice follows once the directory is quiet.
    if (arrived) settle = kArrivalSettleMs;
  }
}

}  // namespace kd5510::mfc
