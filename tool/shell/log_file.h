// The production log: one line per efuse attempt appended to .\log.txt.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kd5510 {

// Seconds since 1970; the log asks it once per line.
using LogClock = std::function<int64_t()>;

int64_t SystemClockSeconds();

// "YYYY-MM-DD HH:MM:SS   " in local time, or empty when the time cannot be
// converted or formatted.
std::string FormatLogTimestamp(int64_t seconds);

// Timestamp, the text unchanged, then "  SUCCESS\r\n" or "  fail\r\n".
std::string FormatLogLine(std::string_view text, int success, int64_t seconds);

// Appends one line. The file is opened for this line only and excludes
// every other opener meanwhile; when it cannot be opened the line is
// dropped, and a write that fails takes back whatever part of the line got
// out, so the file only ever holds whole lines. Returns a success flag:
// nonzero when the whole line is in the file.
int WriteLog(std::string_view text, int success);
int WriteLog(std::string_view text, int success, const LogClock& clock);

}  // namespace kd5510
