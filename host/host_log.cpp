/*
 * Formats each message into a local buffer, cut to 1023 characters, and writes it under one mutex
 * shared by all callers.
 */
#include "host/host_log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace kd5510::host {

void HostLog(const char* format, ...) {
  static std::mutex lock;
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  std::lock_guard<std::mutex> guard(lock);
  std::fprintf(stderr, "kd5510d: %s\n", line);
}

}  // namespace kd5510::host
