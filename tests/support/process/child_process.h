// Programs started by a test: spawned with their output in files or pipes,
// waited for with a limit, and never left running when the test ends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kd5510::testing {

// Long enough for a slow sanitizer build, short of the suites' own timeout.
constexpr std::chrono::seconds kProcessWait{120};
constexpr std::chrono::milliseconds kProcessPollPeriod{5};

struct SpawnOptions {
  std::filesystem::path out = "/dev/null";
  std::filesystem::path err = "/dev/null";
  bool appendErr = false;  // add to the error file instead of truncating it
  // Descriptors to take the place of the files when not -1 (pipe ends).
  int outFd = -1;
  int errFd = -1;
  // NAME=value each; the test's own environment when not given.
  std::optional<std::vector<std::string>> environment;
};

// The test's environment without the variables whose names start with
// `dropPrefix`, followed by `added` (NAME=value each).
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& added,
                                         const std::string& dropPrefix);

// Starts `program` with `args`, its standard input /dev/null. 0 when it
// could not be started.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args,
            const SpawnOptions& options);
pid_t Spawn(const std::string& program, const std::vector<std::string>& args,
            const std::filesystem::path& outFile, const std::filesystem::path& errFile);

// The exit code in a wait status; -1 when the process did not exit normally.
int ExitCode(int status);

// Waits up to `limit` for `pid` to end; one that outlives it is killed,
// reaped and reported as a test failure. Its exit code, else -1.
int WaitExit(pid_t pid, std::chrono::milliseconds limit = kProcessWait);

// A spawned process owned by the test: killed and reaped at the latest when
// this object goes, so a failing test leaves nothing running.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // False when it could not be started or one is already running.
  bool Start(const std::string& program, const std::vector<std::string>& args,
             const SpawnOptions& options);
  // True while it has not ended (reaps it when it has).
  bool Running();
  // `signal` to it; false when it is not running.
  bool Signal(int signal);
  // Waits up to `limit` for its end (killing it after that); its exit code,
  // -1 when it did not exit normally or was not running.
  int Wait(std::chrono::milliseconds limit = kProcessWait);
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
  std::optional<int> exitCode_;  // known once reaped by Running()
};

}  // namespace kd5510::testing
