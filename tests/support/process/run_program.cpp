/*
 * Runs a program with its output and error going into two pipes and reads both together until they
 * close, then collects the exit code. Reading only one pipe at a time could block the child on the
 * other once that one is full. One deadline covers the reading and the waiting.
 */
#include "tests/support/process/run_program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kd5510::testing {
namespace {

// Both ends of a pipe, closed when it goes.
struct Pipe {
  // -1 marks an end as closed or never made, which makes closing repeatable and lets poll skip the
  // entry.
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    // Close-on-exec keeps the original descriptors out of the child, which gets just the copies
    // Spawn puts on its standard output and error.
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  bool Made() const { return read >= 0; }
  void CloseRead() {
    if (read >= 0) close(read);
    read = -1;
  }
  void CloseWrite() {
    if (write >= 0) close(write);
    write = -1;
  }
};

// Reads both pipes until each is at its end or the deadline passed; false
// at the deadline.
bool Drain(Pipe& out, Pipe& err, std::string* outText, std::string* errText,
           std::chrono::steady_clock::time_point deadline) {
  char chunk[4096];
  while (out.read >= 0 || err.read >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fds[2] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}};
    const int ready = poll(fds, 2, static_cast<int>(left.count()));
    // A signal interrupted poll; the loop works out the time left anew, so interruptions do not
    // extend the deadline.
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return false;
    Pipe* pipes[2] = {&out, &err};
    std::string* texts[2] = {outText, errText};
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, a hang-up as well, because data may still be waiting before the
      // end of the pipe.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t got = read(fds[i].fd, chunk, sizeof chunk);
      if (got > 0) {
        texts[i]->append(chunk, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        pipes[i]->CloseRead();
      }
    }
  }
  return true;
}

}  // namespace

ProcessResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::optional<std::vector<std::string>>& environment,
                         std::chrono::milliseconds limit) {
  ProcessResult result;
  Pipe out;
  Pipe err;
  if (!out.Made() || !err.Made()) {
    ADD_FAILURE() << "cannot make pipes for " << program << ": " << std::strerror(errno);
    return result;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  SpawnOptions options;
  options.outFd = out.write;
  options.errFd = err.write;
  options.environment = environment;
  const pid_t pid = Spawn(program, args, options);
  // Only the child writes now: the ends close when it ends.
  out.CloseWrite();
  err.CloseWrite();
  // Spawn has already recorded the failure, and the result keeps its code of -1.
  if (pid == 0) return result;
  if (!Drain(out, err, &result.out, &result.err, deadline)) {
    ADD_FAILURE() << program << " did not end within " << limit.count() << " ms; killed";
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    return result;
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // The child may close its output and run on, so it gets what is left: with a limit of 120
  // seconds and pipes closed after 30, another 90. A negative rest becomes 0.
  result.code = WaitExit(pid, std::max(left, std::chrono::milliseconds(0)));
  return result;
}

}  // namespace kd5510::testing
