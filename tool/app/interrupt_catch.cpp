/*
 * Turns SIGINT into a process-wide flag for as long as an InterruptCatch lives; the run goes on
 * and has to ask Caught().
 */
#include "tool/app/interrupt_catch.h"

namespace kd5510 {
namespace {

volatile std::sig_atomic_t interrupted = 0;

void NoteInterrupt(int) { interrupted = 1; }

}  // namespace

InterruptCatch::InterruptCatch() {
  // Cleared before the handler goes in, so an earlier catch's Ctrl-C does not count here.
  interrupted = 0;
  struct sigaction action {};
  action.sa_handler = NoteInterrupt;
  sigemptyset(&action.sa_mask);
  installed_ = sigaction(SIGINT, &action, &previous_) == 0;
}

InterruptCatch::~InterruptCatch() {
  if (installed_) sigaction(SIGINT, &previous_, nullptr);
}

bool InterruptCatch::Caught() const { return interrupted != 0; }

}  // namespace kd5510
