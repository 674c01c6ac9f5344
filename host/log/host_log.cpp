/*
 * Formats the host's printf-style messages, drops those the current level hides and writes the
 * rest to stderr. The variadic functions build the text and a source name and pass both to
 * LogLine, which does the filtering and holds the lock. The level and the prefix switch are
 * process-wide atomics, so they can change while other threads log.
 */
#include "host/log/host_log.h"

#include "host/log/journal_stream.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace kd5510::host {

namespace {

std::atomic<LogLevel> g_level{LogLevel::Normal};
std::atomic<bool> g_journalPrefixes{false};

std::string Format(const char* format, va_list args) {
  // Text past 1023 characters is cut, as vsnprintf keeps the last byte for the terminator.
  char line[1024];
  std::vsnprintf(line, sizeof line, format, args);
  return line;
}

std::string ChipSource(unsigned chip) {
  // Even a ten-digit number makes only 14 characters; chip 3 gives chip03.
  char source[16];
  std::snprintf(source, sizeof source, "chip%02u", chip);
  return source;
}

}  // namespace

void SetLogLevel(LogLevel level) { g_level = level; }

void SetJournalPrefixes(bool on) { g_journalPrefixes = on; }

bool LogShows(Severity severity) {
  switch (g_level.load()) {
    case LogLevel::Quiet:
      return severity == Severity::Error;
    case LogLevel::Normal:
      return severity != Severity::Debug;
    case LogLevel::Verbose:
      return true;
  }
  return true;
}

void LogLine(Severity severity, std::string_view source, std::string_view text) {
  if (!LogShows(severity)) return;
  static std::mutex lock;
  // Held over all the writes, so the priority, text and newline of one line are not split by
  // another thread's line.
  std::lock_guard<std::mutex> guard(lock);
  if (g_journalPrefixes) std::fprintf(stderr, "<%d>", SyslogPriority(severity, text));
  // A string_view need not end in a null byte, so the lengths go in as precisions.
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(source.size()), source.data(),
               static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
}

void HostLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = Format(format, args);
  va_end(args);
  LogLine(Severity::Event, "kd5510d", text);
}

void HostError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = Format(format, args);
  va_end(args);
  LogLine(Severity::Error, "kd5510d", text);
}

void ChipLog(unsigned chip, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = Format(format, args);
  va_end(args);
  LogLine(Severity::Event, ChipSource(chip), text);
}

void ChipError(unsigned chip, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = Format(format, args);
  va_end(args);
  LogLine(Severity::Error, ChipSource(chip), text);
}

}  // namespace kd5510::host
