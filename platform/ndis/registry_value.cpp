#include "platform/ndis/registry_value.h"

#include "platform/ndis/text_conversion.h"

namespace kd5510::ndis {

namespace {

constexpr std::string_view kNumericPrefix = "dword:";
constexpr SIZE_T kMaxDwordDigits = 8;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ParseInBase(std::string_view text, ULONG base, ULONG* value) {
  if (text.empty()) return false;
  ULONGLONG result = 0;
  for (char c : text) {
    int digit = HexDigit(c);
    if (digit < 0 || static_cast<ULONG>(digit) >= base) return false;
    result = result * base + static_cast<ULONGLONG>(digit);
    if (result > 0xFFFFFFFFull) return false;
  }
  *value = static_cast<ULONG>(result);
  return true;
}

}  // namespace

RegistryValue ParseRegistryValue(std::string_view raw) {
  RegistryValue value;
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

bool ParseDecimal(std::string_view text, ULONG* value) { return ParseInBase(text, 10, value); }

bool ParseHex(std::string_view text, ULONG* value) { return ParseInBase(text, 16, value); }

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
    if (text.size() - i < 2 || count == kMaxNetworkAddressBytes) return false;
    int high = HexDigit(text[i]);
    int low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes[count++] = static_cast<UCHAR>(high << 4 | low);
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
