/*
 * Turns bytes into hex text by table lookup and hex text into bytes digit by digit, and compares
 * hex texts with ASCII letters folded to upper case.
 */
#include "tool/efuse/hex_text.h"

namespace kd5510 {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

char FoldAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

void AppendHexByte(std::string& out, uint8_t b) {
  out.push_back(kHexDigits[b >> 4]);
  out.push_back(kHexDigits[b & 0x0F]);
}

}  // namespace

uint8_t ReadHexPair(std::string_view text, size_t pos) {
  unsigned value = 0;
  // The first test on pos keeps text.size() - pos from wrapping. "7G" read at 0 gives 0x07, not
  // 0x70, since a lone digit is not shifted up.
  for (size_t k = 0; k < 2 && pos < text.size() && k < text.size() - pos; ++k) {
    int digit = HexDigitValue(text[pos + k]);
    if (digit < 0) break;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return static_cast<uint8_t>(value);
}

std::string HexDigits(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) AppendHexByte(out, b);
  return out;
}

std::string HexPairsSpaced(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 3);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out.push_back(' ');
    AppendHexByte(out, bytes[i]);
  }
  return out;
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  // Lengths count, so "0A" and "A" differ although they spell the same value.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

}  // namespace kd5510
