// A program run to its end by a test, with what it printed.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/process/child_process.h"

namespace kd5510::testing {

struct ProcessResult {
  int code = -1;  // exit code, or -1 when the process did not exit normally
  std::string out;
  std::string err;
};

// Runs `program` with `args` in the current working directory, in
// `environment` (NAME=value each) or the test's own, and collects its
// standard output and error. One that runs past `limit` is killed and
// fails the test.
ProcessResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::optional<std::vector<std::string>>& environment = std::nullopt,
                         std::chrono::milliseconds limit = kProcessWait);

}  // namespace kd5510::testing
