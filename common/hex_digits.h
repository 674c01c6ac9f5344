// Reading hexadecimal text: the primitives every reader of hex shares. Each
// caller keeps its own rules on top (how many digits, a prefix, separators,
// its error text); these refuse nothing beyond what is not hex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kd5510 {

// The value of one hex digit of either case, or -1 for any other character.
// Takes any character type's code (char, the wide characters of the driver).
constexpr int HexDigitValue(char32_t c) {
  if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
  if (c >= U'a' && c <= U'f') return static_cast<int>(c - U'a' + 10);
  if (c >= U'A' && c <= U'F') return static_cast<int>(c - U'A' + 10);
  return -1;
}

// The byte spelled by the two characters at `pos` and `pos + 1`; false when
// either is not a hex digit or lies beyond the end of the text.
bool ParseHexByte(std::string_view text, size_t pos, uint8_t* byte);

// The whole text as a hex number: at least one digit, every character a
// digit (no prefix, sign or blank), the value at most `limit` (leading zeros
// do not count against it). `value` is left alone when false.
bool ParseHexNumber(std::string_view text, uint64_t limit, uint64_t* value);

}  // namespace kd5510
