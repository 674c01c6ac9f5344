#include "tool/ledger/ledger_text.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "common/hex_digits.h"

namespace kd5510 {
namespace {

constexpr size_t kMacDigits = 12;

std::string UtcText(std::time_t seconds, int millis) {
  std::tm utc{};
  if (gmtime_r(&seconds, &utc) == nullptr) return {};
  char text[40];
  const size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  if (length == 0) return {};
  char full[48];
  std::snprintf(full, sizeof full, "%s.%03dZ", text, millis);
  return full;
}

// Digits where `shape` has 'd', the character itself elsewhere.
bool Matches(std::string_view text, std::string_view shape) {
  if (text.size() != shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 'd' ? (text[i] < '0' || text[i] > '9') : text[i] != shape[i]) return false;
  }
  return true;
}

int Number(std::string_view text, size_t at, size_t digits) {
  int value = 0;
  for (size_t i = 0; i < digits; ++i) value = value * 10 + (text[at + i] - '0');
  return value;
}

bool FieldsInRange(const std::tm& t) {
  return t.tm_mon >= 0 && t.tm_mon < 12 && t.tm_mday >= 1 && t.tm_mday <= 31 && t.tm_hour < 24 &&
         t.tm_min < 60 && t.tm_sec < 61;
}

}  // namespace

bool MacNumber(std::string_view text, uint64_t& value) {
  if (text.size() != kMacDigits) return false;
  uint64_t parsed = 0;
  if (!ParseHexNumber(text, kLastMac, &parsed)) return false;
  value = parsed;
  return true;
}

std::string MacText(uint64_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%012llX", static_cast<unsigned long long>(value & kLastMac));
  return text;
}

std::string UtcNowText() {
  const auto now = std::chrono::system_clock::now();
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  return UtcText(static_cast<std::time_t>(millis / 1000), static_cast<int>(millis % 1000));
}

bool NormalizeLedgerTime(std::string_view text, std::string& utc) {
  if (!text.empty() && (text.back() == 'Z' || text.back() == 'z')) text.remove_suffix(1);
  std::string full(text);
  if (full.size() > 10 && full[10] == ' ') full[10] = 'T';
  if (Matches(full, "dddd-dd-dd")) full += "T00:00";
  if (Matches(full, "dddd-dd-ddTdd:dd")) full += ":00";
  if (Matches(full, "dddd-dd-ddTdd:dd:dd")) full += ".000";
  if (!Matches(full, "dddd-dd-ddTdd:dd:dd.ddd")) return false;
  std::tm t{};
  t.tm_year = Number(full, 0, 4) - 1900;
  t.tm_mon = Number(full, 5, 2) - 1;
  t.tm_mday = Number(full, 8, 2);
  t.tm_hour = Number(full, 11, 2);
  t.tm_min = Number(full, 14, 2);
  t.tm_sec = Number(full, 17, 2);
  if (!FieldsInRange(t)) return false;
  utc = full + "Z";
  return true;
}

bool LocalLogTimeToUtc(std::string_view local, std::string& utc) {
  if (!Matches(local, "dddd-dd-dd dd:dd:dd")) return false;
  std::tm t{};
  t.tm_year = Number(local, 0, 4) - 1900;
  t.tm_mon = Number(local, 5, 2) - 1;
  t.tm_mday = Number(local, 8, 2);
  t.tm_hour = Number(local, 11, 2);
  t.tm_min = Number(local, 14, 2);
  t.tm_sec = Number(local, 17, 2);
  if (!FieldsInRange(t)) return false;
  t.tm_isdst = -1;  // the zone's rules decide, as they did when the line was written
  const std::time_t seconds = std::mktime(&t);
  if (seconds == static_cast<std::time_t>(-1)) return false;
  utc = UtcText(seconds, 0);
  return !utc.empty();
}

}  // namespace kd5510
