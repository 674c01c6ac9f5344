/*
 * Builds one timestamped outcome line and appends it to the log through Win32 file calls. The line
 * is composed before the file is opened, so the clock is read even when the append then fails. The
 * old end of the file, found first, serves both the check for an unfinished last line and the
 * rollback of a partial write.
 */
#include "tool/shell/log_file.h"

#include <ctime>

#include "platform/win32/win32.h"
#include "tool/operations/work_file_links.h"
#include "tool/shell/shell_texts.h"

namespace kd5510 {

namespace {

constexpr size_t TIMESTAMP_BUFFER_SIZE = 128;

}  // namespace

int64_t SystemClockSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

std::string FormatLogTimestamp(int64_t seconds) {
  auto time = static_cast<std::time_t>(seconds);
  std::tm local{};
  // An empty result still lets the log line be written, just without its time.
  if (localtime_r(&time, &local) == nullptr) return {};
  char buffer[TIMESTAMP_BUFFER_SIZE];
  size_t length = std::strftime(buffer, sizeof buffer, LOG_TIMESTAMP_FORMAT, &local);
  return std::string(buffer, length);
}

std::string FormatLogLine(std::string_view text, int success, int64_t seconds) {
  std::string line = FormatLogTimestamp(seconds);
  line += text;
  line += success ? LOG_SUCCESS_TEXT : LOG_FAIL_TEXT;
  return line;
}

int WriteLog(std::string_view text, int success) { return WriteLog(text, success, SystemClockSeconds); }

int WriteLog(std::string_view text, int success, const LogClock& clock) {
  std::string line = FormatLogLine(text, success, clock());
  if (LinkLeavesWorkingTree(LOG_FILE_BASE_NAME)) return 0;
  // Read access is needed for the look at the last byte; share mode 0 keeps the end found below
  // valid until the close.
  HANDLE file = CreateFileA(LOG_FILE_NAME, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;

  LONG endHigh = 0;
  DWORD endLow = SetFilePointer(file, 0, &endHigh, FILE_END);
  // The low half of a valid end can equal the error value, as at size 0xFFFFFFFF, so GetLastError
  // decides.
  if (endLow == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) {
    CloseHandle(file);
    return 0;
  }
  // A last line left without its end (a tool killed mid-line, an editor)
  // gets one first, so this line stays a line of its own.
  if (endLow != 0 || endHigh != 0) {
    // High and low halves of -1 together make a 64-bit -1; a high half of 0 would mean 4294967295
    // bytes forward.
    LONG backHigh = -1;
    char last = '\n';
    DWORD got = 0;
    // Reading that one byte brings the pointer back to the end, where the write must start.
    if (SetFilePointer(file, -1, &backHigh, FILE_END) != INVALID_SET_FILE_POINTER &&
        ReadFile(file, &last, 1, &got, nullptr) && got == 1 && last != '\n') {
      line.insert(0, LOG_LINE_END);
    }
  }
  DWORD written = 0;
  BOOL wrote = WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  const bool whole = wrote && written == line.size();
  if (!whole) {
    // Take back the part that got out, so the record keeps only whole lines.
    LONG high = endHigh;
    if (SetFilePointer(file, static_cast<LONG>(endLow), &high, FILE_BEGIN) !=
            INVALID_SET_FILE_POINTER ||
        GetLastError() == NO_ERROR) {
      SetEndOfFile(file);
    }
  }
  const BOOL closed = CloseHandle(file);
  return whole && closed ? 1 : 0;
}

}  // namespace kd5510
