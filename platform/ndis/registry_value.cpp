/*
 * Reads raw key text strictly: each reading takes the whole text or refuses it. ParseRegistryValue
 * tries the number form through ParseHex and otherwise keeps the text as a string.
 */
#include "platform/ndis/registry_value.h"

#include "common/hex_digits.h"
#include "platform/ndis/text_conversion.h"

namespace kd5510::ndis {

namespace {

constexpr std::string_view kNumericPrefix = "dword:";
constexpr SIZE_T kMaxDwordDigits = 8;

}  // namespace

RegistryValue ParseRegistryValue(std::string_view raw) {
  RegistryValue value;
  // With the six-character prefix, 7 to 14 characters can be a number. "dword:" alone or with nine
  // digits stays a string, not an error.
  if (raw.size() > kNumericPrefix.size() &&
      raw.size() <= kNumericPrefix.size() + kMaxDwordDigits &&
      EqualsIgnoringAsciiCase(raw.substr(0, kNumericPrefix.size()), kNumericPrefix) &&
      ParseHex(raw.substr(kNumericPrefix.size()), &value.Number)) {
    value.Numeric = true;
    return value;
  }
  value.Number = 0;
  value.Text = std::string(raw);
  return value;
}

bool ParseDecimal(std::string_view text, ULONG* value) {
  if (text.empty()) return false;
  ULONGLONG result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + static_cast<ULONGLONG>(c - '0');
    // Checked after each digit, so the 64-bit `result` cannot overflow before the refusal;
    // "4294967296" fails at its last digit.
    if (result > 0xFFFFFFFFull) return false;
  }
  *value = static_cast<ULONG>(result);
  return true;
}

bool ParseHex(std::string_view text, ULONG* value) {
  uint64_t number = 0;
  if (!kd5510::ParseHexNumber(text, 0xFFFFFFFF, &number)) return false;
  *value = static_cast<ULONG>(number);
  return true;
}

// On false, `bytes` may hold pairs already read, but `*length` is 0.
bool ParseNetworkAddress(std::string_view text, UCHAR (&bytes)[kMaxNetworkAddressBytes],
                         UINT* length) {
  *length = 0;
  if (text.size() < 2) return false;
  // The character after the first pair decides the form for the whole text.
  char separator = text.size() > 2 ? text[2] : '\0';
  bool separated = separator == '-' || separator == ':';
  UINT count = 0;
  SIZE_T i = 0;
  while (true) {
    // This also refuses a trailing separator: "02-" comes back here with no characters left.
    if (text.size() - i < 2 || count == kMaxNetworkAddressBytes) return false;
    uint8_t byte = 0;
    if (!kd5510::ParseHexByte(text, i, &byte)) return false;
    bytes[count++] = byte;
    i += 2;
    if (i == text.size()) break;
    if (separated) {
      if (text[i] != separator) return false;
      ++i;
    }
  }
  *length = count;
  return true;
}

}  // namespace kd5510::ndis
