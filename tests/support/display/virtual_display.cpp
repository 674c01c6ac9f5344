/*
 * Runs a private Xvfb for a test. Start takes display numbers that look free one after another,
 * forks a server for each and polls until it accepts a connection, exits or runs out of time. Only
 * a successful Start sets pid_ and name_, and the destructor uses pid_ to stop the server and reap
 * it.
 */
#include "tests/support/display/virtual_display.h"

#include <X11/Xlib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

namespace kd5510::testing {

namespace {

constexpr std::chrono::seconds kServerStart{20};

bool NumberInUse(int n) {
  const std::string x = std::to_string(n);
  return std::filesystem::exists("/tmp/.X" + x + "-lock") ||
         std::filesystem::exists("/tmp/.X11-unix/X" + x);
}

bool ServerAnswers(const std::string& name) {
  Display* display = XOpenDisplay(name.c_str());
  if (display == nullptr) return false;
  XCloseDisplay(display);
  return true;
}

}  // namespace

std::string VirtualDisplay::ServerPath() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::filesystem::path candidate = std::filesystem::path(dir) / "Xvfb";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

bool VirtualDisplay::Start(std::string* why) {
  const std::string server = ServerPath();
  if (server.empty()) {
    *why = "Xvfb is not installed";
    return false;
  }
  // A number other suites running beside this one are unlikely to pick.
  const int first = 100 + static_cast<int>(getpid() % 400);
  // Process id 1234 gives 1234 % 400 = 34, so numbers 134 to 183 are tried.
  for (int n = first; n < first + 50; ++n) {
    if (NumberInUse(n)) continue;
    const std::string name = ":" + std::to_string(n);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
      *why = "fork failed";
      return false;
    }
    if (pid == 0) {
      // Dies with the test process, however that ends.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      // Had the parent died before prctl took effect, the death signal would never come; a changed
      // parent id reveals that.
      if (getppid() != parent) _exit(127);
      execl(server.c_str(), "Xvfb", name.c_str(), "-nolisten", "tcp", "-screen", "0", "1280x1024x24",
            "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + kServerStart;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      // Asked before ServerAnswers, since another server on this number would answer in place of a
      // child that has exited.
      if (waitpid(pid, &status, WNOHANG) == pid) break;  // lost the number to another server
      if (ServerAnswers(name)) {
        pid_ = pid;
        name_ = name;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  *why = "no Xvfb came up on a free display number";
  return false;
}

VirtualDisplay::~VirtualDisplay() {
  // Without a started server pid_ is 0, and kill(0, ...) would signal the test's whole process
  // group.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // Allows about two seconds (200 waits of 10 ms) for SIGTERM to work before SIGKILL.
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

}  // namespace kd5510::testing
