// How a command's exit code follows from what became of each board it
// chose: the one place that weighs failures, boards held by another run,
// boards left alone and an interrupt against each other.
#pragma once

#include <string_view>
#include <vector>

#include "tool/shell/run_outcome.h"

namespace kd5510 {

// What became of one chosen board, as the exit code counts it.
enum class BoardEnd {
  Done,     // ended as asked: burned, flashed, read
  Failed,   // failed, refused, half-burned and not finished
  Skipped,  // left alone as asked (it holds a MAC), or never reached
  Busy,     // another run held it
  Stopped,  // Ctrl-C came before its verdict
};

// An outcome text of a run's record as a board end.
BoardEnd BoardEndOf(std::string_view outcome);

struct CommandEnd {
  std::vector<BoardEnd> boards;     // each chosen board, served or not
  bool failedBeside = false;        // a failure no board carries: a lost log line, a refusing message box
  HeldBy heldBy = HeldBy::Nothing;  // what another run held before any board was served
  bool interrupted = false;
};

// 130 interrupted, else 1 for any failure, else 4 when anything was held
// by another run, else 3 when no board was done (none chosen, or every one
// skipped), else 0.
int ExitCodeOf(const CommandEnd& end);

// The run's outcome word for an exit code: pass, fail, busy, skipped
// (nothing done), stopped.
const char* RunOutcomeWord(int exitCode);

}  // namespace kd5510
