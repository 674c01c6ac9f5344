#include "tool/efuse/hex_text.h"

#include <gtest/gtest.h>

namespace kd5510 {
namespace {

struct PairCase {
  const char* text;
  size_t pos;
  uint8_t value;
};

void PrintTo(const PairCase& c, std::ostream* os) { *os << '"' << c.text << "\" at " << c.pos; }

class HexPairTable : public ::testing::TestWithParam<PairCase> {};

TEST_P(HexPairTable, ReadsTheByte) {
  const PairCase& c = GetParam();
  EXPECT_EQ(ReadHexPair(c.text, c.pos), c.value) << '"' << c.text << "\" at " << c.pos;
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, HexPairTable,
    ::testing::Values(PairCase{"0011223344AB", 0, 0x00}, PairCase{"0011223344AB", 10, 0xAB},
                      PairCase{"0011223344AB", 2, 0x11}, PairCase{"ab", 0, 0xAB},
                      PairCase{"fF", 0, 0xFF},
                      // stops at the first non-hex character
                      PairCase{"1G", 0, 0x01}, PairCase{"G1", 0, 0x00}, PairCase{"A ", 0, 0x0A},
                      // no sign, blank or prefix is taken as part of a number
                      PairCase{" 1", 0, 0x00}, PairCase{"-1", 0, 0x00}, PairCase{"+1", 0, 0x00},
                      PairCase{"0x", 0, 0x00},
                      // at most two digits
                      PairCase{"123", 0, 0x12},
                      // beyond or half beyond a short text
                      PairCase{"", 0, 0x00}, PairCase{"12", 2, 0x00}, PairCase{"123", 2, 0x03},
                      PairCase{"1234", 100, 0x00}, PairCase{"12", static_cast<size_t>(-1), 0x00}));

TEST(HexText, WritesUpperCaseDigits) {
  const uint8_t bytes[] = {0x24, 0xC0, 0x0A, 0xFF};
  EXPECT_EQ(HexDigits(bytes), "24C00AFF");
  EXPECT_EQ(HexPairsSpaced(bytes), "24 C0 0A FF");
  EXPECT_EQ(HexPairsSpaced({}), "");
}

TEST(HexText, ComparesIgnoringAsciiCaseOnly) {
  EXPECT_TRUE(EqualIgnoringCase("6a5d5510", "6A5D5510"));
  EXPECT_FALSE(EqualIgnoringCase("6A5D551", "6A5D5510"));
  EXPECT_FALSE(EqualIgnoringCase("6A5D551G", "6A5D5510"));
  EXPECT_FALSE(EqualIgnoringCase("\xE4", "\xC4"));  // 8-bit letters are not folded
}

}  // namespace
}  // namespace kd5510
