// Any text as an adapter's registry key file, read and changed the way the
// driver and NDIS do: a keyword set must read back, other keywords keep
// their values, the file keeps ending in a line break; the value readings
// (dword numbers, decimal and hex strings, the network address) must
// agree with what they read.
#include <cstdio>
#include <string>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "platform/ndis/registry_file.h"
#include "platform/ndis/registry_value.h"

namespace {

using namespace kd5510::ndis;
using kd5510::fuzz::FuzzInput;
using kd5510::fuzz::Require;

std::string Trimmed(std::string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r')) --end;
  return std::string(text.substr(begin, end - begin));
}

// A keyword as the driver names them: letters, digits and '*'.
std::string TakeKeyword(FuzzInput& in) {
  // `sizeof` counts the terminating NUL, so the highest index drawn is 27 - 2 = 25, the final '9'.
  static const char kChars[] = "abcNetworkAddressVlanId*09";
  std::string keyword;
  for (uint32_t n = in.Range(1, 12); n > 0; --n) keyword.push_back(kChars[in.Range(0, sizeof(kChars) - 2)]);
  return keyword;
}

bool SameKeyword(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Setting bit 0x20 folds ASCII letters to lower case ('V' 0x56 becomes 0x76), while '*' and
    // the digits already have it and stay apart. This holds for the characters TakeKeyword draws;
    // elsewhere it would merge pairs such as '@' and '`'.
    if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
  }
  return true;
}

void CheckReadings(const std::string& raw) {
  const RegistryValue value = ParseRegistryValue(raw);
  if (value.Numeric) {
    ULONG again = 0;
    // The number is read again from the hex digits after a six-character prefix. The size test
    // comes first because `substr(6)` throws on a shorter string and an empty remainder holds no
    // digit.
    Require(raw.size() > 6 && ParseHex(raw.substr(6), &again) && again == value.Number, "dword value");
  } else {
    Require(value.Text == raw, "a string value changed on reading");
  }
  ULONG number = 0;
  if (ParseDecimal(raw, &number)) {
    // Leading zeros go but one digit stays, so "007" compares as "7" and "000" as "0". A reading
    // that wrapped on overflow would not match its own digits.
    std::string digits = raw;
    while (digits.size() > 1 && digits.front() == '0') digits.erase(0, 1);
    Require(digits == std::to_string(number), "decimal reading");
  }
  if (ParseHex(raw, &number)) {
    ULONG again = 0;
    Require(raw.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos, "hex reading took a non-digit");
    char text[16];
    std::snprintf(text, sizeof(text), "%lx", static_cast<unsigned long>(number));
    Require(ParseHex(text, &again) && again == number, "hex reading");
  }
  UCHAR bytes[kMaxNetworkAddressBytes];
  UINT length = 0;
  if (ParseNetworkAddress(raw, bytes, &length)) {
    Require(length >= 1 && length <= kMaxNetworkAddressBytes, "address length");
    const bool separated = raw.size() > 2;
    // Each byte takes three characters with a separator and two without, and no separator follows
    // the final byte. Six bytes thus need 6 * 3 - 1 = 17 characters, or 6 * 2 - 0 = 12. A single
    // byte has no third character to inspect and counts as unseparated.
    const size_t step = separated && (raw[2] == '-' || raw[2] == ':') ? 3 : 2;
    Require(raw.size() == length * step - (step - 2), "address text length");
    for (UINT i = 0; i < length; ++i) {
      unsigned byte = 0;
      Require(std::sscanf(raw.c_str() + i * step, "%2x", &byte) == 1 && byte == bytes[i], "address byte");
    }
  } else {
    Require(length == 0, "a refused address has a length");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const std::string keyword = TakeKeyword(in);
  const std::string other = TakeKeyword(in);
  std::string value = in.Text(40);
  // A line break inside the value would end its line in the key file early, and the read-back
  // below could not match.
  for (char& c : value) {
    if (c == '\n') c = ' ';
  }
  const std::string contents = in.Text(4096);

  std::string raw;
  if (FindRegistryValue(contents, keyword, &raw)) CheckReadings(raw);
  CheckReadings(value);

  std::string otherBefore;
  // Presence is kept along with the text, so a keyword that was absent before the set must still
  // be absent after it.
  const bool otherThere = FindRegistryValue(contents, other, &otherBefore);
  const std::string changed = SetRegistryValue(contents, keyword, value);
  Require(!changed.empty() && changed.back() == '\n', "the key file does not end in a line break");
  std::string found;
  Require(FindRegistryValue(changed, keyword, &found) && found == Trimmed(value), "a set value does not read back");
  // Names that differ only in case count as one keyword, so the set may rightly change what
  // `other` reads.
  if (!SameKeyword(keyword, other)) {
    std::string otherAfter;
    Require(FindRegistryValue(changed, other, &otherAfter) == otherThere && otherAfter == otherBefore,
            "a set changed another keyword");
  }
  return 0;
}
