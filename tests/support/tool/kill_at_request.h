// A tool process killed from inside the request it is waiting on: the
// chips' requests are counted together, and the one with the chosen index
// (from 0) kills the tool before it is answered. For the kill matrices.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process/run_program.h"
#include "tests/support/tool/chip_endpoint.h"

namespace kd5510::testing {

class KillAtRequest {
 public:
  // For each chip's OnRequest: counts its requests with the others'.
  std::function<void(const EndpointRequest&)> Hook() {
    return [this](const EndpointRequest&) {
      if (requests_.fetch_add(1) != killAt_) return;
      pid_t pid;
      while ((pid = victim_.load()) == 0) std::this_thread::yield();
      kill(pid, SIGKILL);
    };
  }

  // Runs `tool args`, killed at request `index` counted from now; true when
  // the kill came (false: the tool ended before that request).
  bool Run(const std::string& tool, const std::vector<std::string>& args, size_t index) {
    requests_ = 0;
    victim_ = 0;
    killAt_ = index;
    const pid_t pid = Spawn(tool, args, "/dev/null", "/dev/null");
    if (pid == 0) {
      ADD_FAILURE() << "cannot start " << tool;
      return false;
    }
    victim_ = pid;
    int status = 0;
    const bool waited = waitpid(pid, &status, 0) == pid;
    killAt_ = SIZE_MAX;
    EXPECT_TRUE(waited);
    return waited && WIFSIGNALED(status);
  }

 private:
  std::atomic<size_t> requests_{0};
  std::atomic<size_t> killAt_{SIZE_MAX};
  std::atomic<pid_t> victim_{0};
};

}  // namespace kd5510::testing
