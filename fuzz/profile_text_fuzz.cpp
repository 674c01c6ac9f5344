// Any text as the tool's settings file (MPConf.ini), with lookups and sets
// of names and values as the tool and an operator's edits could bring them:
// a set value must read back, a second set must change nothing more, other
// keys must keep their values, and the number reading must agree with a
// plain decimal reading.
#include <climits>
#include <optional>
#include <string>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "platform/win32/profile_text.h"

namespace {

using namespace kd5510::win32;
using kd5510::fuzz::Require;

// A name or value as the tool writes them: one line, no '=' in a key, no
// ']' in a section, no '[' opening a key.
std::string TakeName(kd5510::fuzz::FuzzInput& in, const char* forbidden) {
  std::string text = in.Text(12);
  std::string kept;
  for (char c : text) {
    if (c == '\r' || c == '\n') continue;
    if (std::string(forbidden).find(c) != std::string::npos) continue;
    kept.push_back(c);
  }
  return kept;
}

bool SameName(std::string_view a, std::string_view b) {
  a = TrimBlanks(a);
  b = TrimBlanks(b);
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The leading decimal number read the long way round.
std::optional<int> PlainDecimal(std::string_view text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const size_t first = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  if (i == first) return std::nullopt;
  std::string_view digits = text.substr(first, i - first);
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  if (digits.size() > 10) return std::nullopt;
  const long long magnitude = std::stoll(std::string(digits));
  const long long value = negative ? -magnitude : magnitude;
  if (value < INT_MIN || value > INT_MAX) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kd5510::fuzz::FuzzInput in(data, size);
  const std::string section = TakeName(in, "]");
  std::string key = TakeName(in, "=");
  while (!key.empty() && (key.front() == '[' || key.front() == ' ' || key.front() == '\t')) key.erase(0, 1);
  const std::string value = TakeName(in, "");
  const std::string other = TakeName(in, "=");
  const std::string content = in.Text(4096);

  const std::optional<std::string> otherBefore = FindProfileValue(content, section, other);
  const std::string once = SetProfileValue(content, section, key, value);
  const std::optional<std::string> found = FindProfileValue(once, section, key);
  Require(found.has_value() && *found == TrimBlanks(value), "a set value does not read back");
  Require(SetProfileValue(once, section, key, value) == once, "setting the same value again changed the file");
  if (!SameName(key, other)) {
    Require(FindProfileValue(once, section, other) == otherBefore, "a set changed another key");
  }

  Require(ParseLeadingDecimal(value) == PlainDecimal(value), "leading decimal");
  if (otherBefore) Require(ParseLeadingDecimal(*otherBefore) == PlainDecimal(*otherBefore), "leading decimal");
  return 0;
}
