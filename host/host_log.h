// The host's log: one line per event on stderr, prefixed with the program.
#pragma once

namespace kd5510::host {

void HostLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace kd5510::host
