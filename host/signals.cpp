/*
 * Blocks SIGINT and SIGTERM, then takes them synchronously with sigwait; one helper builds the set
 * for both steps, so the two always agree.
 */
#include "host/signals.h"

#include <cerrno>
#include <csignal>

#include <pthread.h>

namespace kd5510::host {

namespace {

sigset_t TerminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void BlockTerminationSignals() {
  const sigset_t set = TerminationSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

int WaitForTerminationSignal() {
  const sigset_t set = TerminationSignals();
  for (;;) {
    int signal = 0;
    // sigwait returns an error number on failure; the loop then waits again.
    if (sigwait(&set, &signal) == 0) return signal;
  }
}

}  // namespace kd5510::host
