/*
 * Turns hex text into one byte or a bounded number, storing the result only once the input has
 * passed, so a failed call leaves the caller's variable untouched.
 */
#include "common/hex_digits.h"

namespace kd5510 {

bool ParseHexByte(std::string_view text, size_t pos, uint8_t* byte) {
  // Testing pos first keeps the unsigned subtraction from wrapping when pos lies beyond the end.
  if (pos >= text.size() || text.size() - pos < 2) return false;
  const int high = HexDigitValue(static_cast<unsigned char>(text[pos]));
  const int low = HexDigitValue(static_cast<unsigned char>(text[pos + 1]));
  if (high < 0 || low < 0) return false;
  *byte = static_cast<uint8_t>(high << 4 | low);
  return true;
}

bool ParseHexNumber(std::string_view text, uint64_t limit, uint64_t* value) {
  if (text.empty()) return false;
  uint64_t result = 0;
  for (char c : text) {
    const int digit = HexDigitValue(static_cast<unsigned char>(c));
    if (digit < 0) return false;
    const auto d = static_cast<uint64_t>(digit);
    // result * 16 + d <= limit, checked so that nothing can wrap round.
    if (d > limit || result > (limit - d) / 16) return false;
    // With limit 0xFF, the second digit of "FF" passes because 15 is not above (255 - 15) / 16 =
    // 15; a third digit would find 255 and fail.
    result = result * 16 + d;
  }
  *value = result;
  return true;
}

}  // namespace kd5510
