/*
 * Checks the hex parsers from the single digit up to a whole number with a limit. The two text
 * parsers report success by their result and write the value through a pointer, which a refused
 * text must leave untouched. Each table loop therefore presets the output and checks it after
 * failures as well.
 */
#include "common/hex_digits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace kd5510 {
namespace {

TEST(HexDigits, DigitValuesOfEitherCaseAndNothingElse) {
  // Evaluated by the compiler, so the function must stay constexpr and accept char, char16_t and
  // char32_t alike.
  static_assert(HexDigitValue('7') == 7 && HexDigitValue(u'b') == 11 && HexDigitValue(U'F') == 15);
  const std::string digits = "0123456789abcdefABCDEF";
  for (int c = 0; c < 256; ++c) {
    const size_t at = digits.find(static_cast<char>(c));
    // The lower-case letters sit at 10 to 15, which is their value. The upper-case ones follow at
    // 16 to 21, so 'A' at 16 gives 16 - 6 = 10.
    const int want = at == std::string::npos ? -1 : static_cast<int>(at < 16 ? at : at - 6);
    EXPECT_EQ(HexDigitValue(static_cast<char32_t>(c)), want) << "character " << c;
  }
  // A wide character whose low byte is a digit is no digit.
  EXPECT_EQ(HexDigitValue(u'\u0130'), -1);
  // U+FF10 is a fullwidth zero, a digit in Unicode but not one of the 22 accepted characters.
  EXPECT_EQ(HexDigitValue(U'\uFF10'), -1);
}

struct ByteCase {
  const char* text;
  // May lie past the end of the text. The largest size_t is among the cases because adding 2 to it
  // wraps to 1, which would pass a plain comparison with the length.
  size_t pos;
  bool ok;
  uint8_t value;
};

TEST(HexDigits, ParsesOneByteFromTwoDigits) {
  const ByteCase cases[] = {
      {"00", 0, true, 0x00},    {"aB", 0, true, 0xAB},    {"xx7f", 2, true, 0x7F},
      {"123", 1, true, 0x23},   {"1", 0, false, 0},       {"12", 1, false, 0},
      {"12", 2, false, 0},      {"12", 100, false, 0},    {"1g", 0, false, 0},
      {"g1", 0, false, 0},      {" 1", 0, false, 0},      {"-1", 0, false, 0},
      {"", 0, false, 0},        {"12", static_cast<size_t>(-1), false, 0},
  };
  for (const ByteCase& c : cases) {
    // 0x5A is the value of no accepted case, so a missing write shows up too.
    uint8_t byte = 0x5A;
    EXPECT_EQ(ParseHexByte(c.text, c.pos, &byte), c.ok) << '"' << c.text << "\" at " << c.pos;
    EXPECT_EQ(byte, c.ok ? c.value : 0x5A) << '"' << c.text << "\" at " << c.pos;
  }
}

struct NumberCase {
  const char* text;
  // Inclusive: "5" passes with limit 5. It bounds the value and not the digit count, so leading
  // zeros may make the text longer.
  uint64_t limit;
  bool ok;
  uint64_t value;
};

TEST(HexDigits, ParsesAWholeTextUpToItsLimit) {
  const NumberCase cases[] = {
      {"0", 0, true, 0},
      {"1", 0, false, 0},
      {"F", 5, false, 0},  // a single digit above the limit
      {"5", 5, true, 5},
      {"ffff", 0xFFFF, true, 0xFFFF},
      {"10000", 0xFFFF, false, 0},
      {"0000000000000000ffff", 0xFFFF, true, 0xFFFF},  // leading zeros are free
      {"FFFFFFFF", 0xFFFFFFFF, true, 0xFFFFFFFF},
      {"100000000", 0xFFFFFFFF, false, 0},
      {"FFFFFFFFFFFFFFFF", UINT64_MAX, true, UINT64_MAX},
      {"10000000000000000", UINT64_MAX, false, 0},  // would wrap to 0
      {"", 0xFF, false, 0},
      {"0x1", 0xFF, false, 0},
      {"+1", 0xFF, false, 0},
      {" 1", 0xFF, false, 0},
      {"1 ", 0xFF, false, 0},
      {"1g", 0xFF, false, 0},
  };
  for (const NumberCase& c : cases) {
    uint64_t value = 42;
    EXPECT_EQ(ParseHexNumber(c.text, c.limit, &value), c.ok) << '"' << c.text << "\" limit " << c.limit;
    EXPECT_EQ(value, c.ok ? c.value : 42u) << '"' << c.text << "\" limit " << c.limit;
  }
}

}  // namespace
}  // namespace kd5510
