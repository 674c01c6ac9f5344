// Exit codes of the command line. Which one a run ends with is decided in
// one place, exit_decision.h.
#pragma once

namespace kd5510 {

// Every chosen board ended as asked.
constexpr int EXIT_PASS = 0;
// A board failed, or the command could not do its work.
constexpr int EXIT_FAIL = 1;
// A usage or input error, or a set-up refused: nothing was run.
constexpr int EXIT_USAGE = 2;
// Nothing was done: every chosen board was left alone, or none is listed.
constexpr int EXIT_NOTHING_DONE = 3;
// Another run holds what this one needs (an adapter, the settings file).
constexpr int EXIT_BUSY = 4;
// Ctrl-C stopped a run: 128 + SIGINT, as a shell reports it.
constexpr int EXIT_INTERRUPTED = 130;

}  // namespace kd5510
