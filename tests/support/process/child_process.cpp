/*
 * Starts programs with posix_spawn and collects their exit codes by polling waitpid. Spawn and
 * WaitExit work on bare process ids, and ChildProcess adds ownership on top of them. A process id
 * may be used only until waitpid has reaped it, since the system can then give it to another
 * process; ChildProcess therefore sets its id to 0 at each reaping and keeps the code apart.
 */
#include "tests/support/process/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

extern char** environ;

namespace kd5510::testing {

std::vector<std::string> EnvironmentWith(const std::vector<std::string>& added,
                                         const std::string& dropPrefix) {
  std::vector<std::string> environment;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    // An empty prefix has to be tested first: strncmp over zero characters reports a match and
    // would drop every variable.
    if (dropPrefix.empty() || std::strncmp(*variable, dropPrefix.c_str(), dropPrefix.size()) != 0) {
      environment.emplace_back(*variable);
    }
  }
  environment.insert(environment.end(), added.begin(), added.end());
  return environment;
}

pid_t Spawn(const std::string& program, const std::vector<std::string>& args,
            const SpawnOptions& options) {
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of words, so words must be complete before this loop and stay
  // untouched until the spawn.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  std::vector<std::string> variables;
  std::vector<char*> envp;
  // An environment that is given but empty starts the program with no variables at all; one that
  // is not given passes on the test's own.
  if (options.environment.has_value()) {
    variables = *options.environment;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
  }

  const int errFlags = O_WRONLY | O_CREAT | (options.appendErr ? O_APPEND : O_TRUNC);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (options.outFd >= 0) {
    // dup2 clears the close-on-exec flag on the copy, so a pipe end made with O_CLOEXEC survives
    // in the child only as its standard output.
    posix_spawn_file_actions_adddup2(&actions, options.outFd, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  if (options.errFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, options.errFd, STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, options.err.c_str(), errFlags, 0600);
  }
  pid_t pid = 0;
  // The program must be a path, as posix_spawn does not search PATH. It returns the error number
  // itself, hence strerror on the result and not on errno.
  const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(),
                                 options.environment.has_value() ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(failed);
    return 0;
  }
  return pid;
}

pid_t Spawn(const std::string& program, const std::vector<std::string>& args,
            const std::filesystem::path& outFile, const std::filesystem::path& errFile) {
  SpawnOptions options;
  options.out = outFile;
  options.err = errFile;
  return Spawn(program, args, options);
}

int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// Asks waitpid before looking at the clock, so even a limit of 0 collects a process that has
// already ended.
int WaitExit(pid_t pid, std::chrono::milliseconds limit) {
  // waitpid reads 0 and negative ids as groups of children and could reap somebody else's.
  if (pid <= 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    const pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid) return ExitCode(status);
    if (got < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kProcessPollPeriod);
  }
  ADD_FAILURE() << "process " << pid << " did not end within " << limit.count() << " ms; killed";
  kill(pid, SIGKILL);
  // SIGKILL cannot be caught, so this blocking wait ends soon and leaves no zombie.
  waitpid(pid, &status, 0);
  return -1;
}

ChildProcess::~ChildProcess() {
  // Running reaps a child that has ended, so the kill below reaches only one that is still ours.
  if (!Running()) return;
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = 0;
}

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                         const SpawnOptions& options) {
  if (Running()) return false;
  exitCode_.reset();
  pid_ = Spawn(program, args, options);
  return pid_ != 0;
}

bool ChildProcess::Running() {
  if (pid_ == 0) return false;
  int status = 0;
  const pid_t got = waitpid(pid_, &status, WNOHANG);
  if (got == 0) return true;
  // Reaping gives the code just once, so it is stored for a later Wait. A waitpid error, such as
  // the child having been reaped elsewhere, counts as ended with -1.
  exitCode_ = got == pid_ ? ExitCode(status) : -1;
  pid_ = 0;
  return false;
}

bool ChildProcess::Signal(int signal) { return Running() && kill(pid_, signal) == 0; }

// Hands the code out once. If a child exits with 3 and Running notices it, the next Wait returns
// the stored 3 and the one after that returns -1.
int ChildProcess::Wait(std::chrono::milliseconds limit) {
  if (pid_ != 0) {
    exitCode_ = WaitExit(pid_, limit);
    pid_ = 0;
  }
  const int code = exitCode_.value_or(-1);
  exitCode_.reset();
  return code;
}

}  // namespace kd5510::testing
