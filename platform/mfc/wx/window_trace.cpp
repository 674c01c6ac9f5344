/*
 * Writes lines to a file picked at construction; when the variable is unset or empty, or the open
 * fails, file_ stays null and Line does nothing.
 */
#include "platform/mfc/wx/window_trace.h"

#include <cstdlib>

namespace kd5510::mfc::wx {

WindowTrace::WindowTrace() {
  const char* path = std::getenv("KD5510_WINDOW_TRACE");
  if (path == nullptr || *path == '\0') return;
  file_ = std::fopen(path, "w");
  if (file_ == nullptr) std::fprintf(stderr, "window: trace %s not opened\n", path);
}

WindowTrace::~WindowTrace() {
  if (file_ != nullptr) std::fclose(file_);
}

void WindowTrace::Line(const std::string& line) {
  if (file_ == nullptr) return;
  // The lock spans write and flush, so threads take turns line by line.
  std::lock_guard lock(mutex_);
  std::fprintf(file_, "%s\n", line.c_str());
  std::fflush(file_);
}

}  // namespace kd5510::mfc::wx
