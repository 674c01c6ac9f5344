// Exit codes of the command line: the pass picture, the fail picture, and
// a usage or input error.
#pragma once

namespace kd5510 {

constexpr int EXIT_PASS = 0;
constexpr int EXIT_FAIL = 1;
constexpr int EXIT_USAGE = 2;
// Another run holds what this one needs (an adapter).
constexpr int EXIT_BUSY = 4;
// Ctrl-C stopped a run: 128 + SIGINT, as a shell reports it.
constexpr int EXIT_INTERRUPTED = 130;

}  // namespace kd5510
