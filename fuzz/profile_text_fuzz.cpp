// Any text as the tool's settings file (MPConf.ini), with lookups and sets
// of names and values as the tool and an operator's edits could bring them:
// a set value must read back, a second set must change nothing more, other
// keys must keep their values through a set and a delete, and an ANSI
// file's bytes must survive decoding and encoding.
#include <optional>
#include <string>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "platform/win32/profile_encoding.h"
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

std::string_view UpToNul(std::string_view text) { return text.substr(0, text.find('\0')); }

bool SameName(std::string_view a, std::string_view b) {
  a = UpToNul(TrimBlanks(a));
  b = UpToNul(TrimBlanks(b));
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kd5510::fuzz::FuzzInput in(data, size);
  const std::string section = TakeName(in, "]");
  std::string key = TakeName(in, "=");
  // A key that opens with '[' after its blanks would read as a header.
  while (!TrimBlanks(key).empty() && TrimBlanks(key).front() == '[') key.erase(key.find('['), 1);
  const std::string value = TakeName(in, "");
  const std::string other = TakeName(in, "=");
  const std::string bytes = in.Text(4096);

  // Any byte of an ANSI file comes back as itself.
  Require(EncodeProfile(DecodeProfile(bytes)) == bytes || bytes.starts_with("\xef\xbb\xbf") ||
              bytes.starts_with("\xff\xfe") || bytes.starts_with("\xfe\xff"),
          "an ANSI file does not survive decoding");
  const std::string content = DecodeProfile(bytes).text;

  const std::optional<std::string> otherBefore = FindProfileValue(content, section, other);
  const std::string once = SetProfileValue(content, section, key, value);
  const std::optional<std::string> found = FindProfileValue(once, section, key);
  Require(found.has_value() && *found == UpToNul(TrimBlanks(value)), "a set value does not read back");
  Require(SetProfileValue(once, section, key, value) == once, "setting the same value again changed the file");
  const bool sameKey = SameName(key, other);
  if (!sameKey) {
    Require(FindProfileValue(once, section, other) == otherBefore, "a set changed another key");
  }
  const std::string deleted = DeleteProfileKey(once, section, key);
  if (!sameKey) {
    Require(FindProfileValue(deleted, section, other) == otherBefore, "a delete changed another key");
  }
  return 0;
}
