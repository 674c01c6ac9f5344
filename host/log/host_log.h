// The host's log: one line per event on stderr, each prefixed with its
// source: `kd5510d:` for the host itself, `chipNN:` for what happens to a
// chip and its adapter, `driver:` for the driver's debug output. A level
// chosen on the command line decides which lines are written.
#pragma once

#include <string_view>

namespace kd5510::host {

// How much the host writes: errors (and warnings) only; also the events of
// the chips and the host; also the driver's debug lines.
enum class LogLevel { Quiet, Normal, Verbose };

// What a line is: shown from Quiet, from Normal, from Verbose on.
enum class Severity { Error, Event, Debug };

void SetLogLevel(LogLevel level);
// Each line then starts with its syslog priority, for the journal
// (journal_stream.h says when).
void SetJournalPrefixes(bool on);
bool LogShows(Severity severity);

// One line `<source>: <text>` when its severity is shown.
void LogLine(Severity severity, std::string_view source, std::string_view text);

// The host's own events and errors.
void HostLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void HostError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// What happens to chip `chip` (its bus, cable and adapter).
void ChipLog(unsigned chip, const char* format, ...) __attribute__((format(printf, 2, 3)));
void ChipError(unsigned chip, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace kd5510::host
