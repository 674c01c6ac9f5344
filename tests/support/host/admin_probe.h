// Whether the host's admin socket takes commands: a raw client of it, as
// `kd5510d ctl` speaks it (one message of NUL-ended words, one reply that
// starts with the exit code).
#pragma once

#include <string>

namespace kd5510::testing {

// True when the admin socket at `path` answers a command. The command
// lacks its arguments, so the host only prints its usage and changes
// nothing.
bool AdminAnswers(const std::string& path);

}  // namespace kd5510::testing
