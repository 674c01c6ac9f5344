#include "tool/efuse/descriptor_text.h"

#include <gtest/gtest.h>

#include <vector>

namespace kd5510 {
namespace {

struct NarrowCase {
  const char* name;
  std::vector<uint8_t> descriptor;
  std::string text;
};

void PrintTo(const NarrowCase& c, std::ostream* os) { *os << c.name; }

class NarrowTextTable : public ::testing::TestWithParam<NarrowCase> {};

TEST_P(NarrowTextTable, ReadsTheLowBytes) {
  const NarrowCase& c = GetParam();
  EXPECT_EQ(DescriptorNarrowText(c.descriptor), c.text);
}

std::vector<uint8_t> Field(size_t size, uint8_t bLength, uint8_t fill) {
  std::vector<uint8_t> d(size, fill);
  d[0] = bLength;
  d[1] = 0x03;
  return d;
}

INSTANTIATE_TEST_SUITE_P(
    Descriptors, NarrowTextTable,
    ::testing::Values(
        NarrowCase{"LengthZero", {0x00, 0x03, 'A', 0}, ""},
        NarrowCase{"LengthTwo", {0x02, 0x03, 'A', 0}, ""},
        NarrowCase{"LengthThree", {0x03, 0x03, 'A', 0, 'B', 0}, ""},
        NarrowCase{"LengthFour", {0x04, 0x03, 'A', 0, 'B', 0}, "A"},
        NarrowCase{"OddLengthTruncates", {0x07, 0x03, 'A', 0, 'B', 0, 'C', 0}, "AB"},
        NarrowCase{"HighByteIgnored", {0x06, 0x03, 'A', 0x41, 'b', 0xFF}, "Ab"},
        NarrowCase{"EightBitAndNulKept", {0x06, 0x03, 0xE4, 0, 0x00, 0}, std::string("\xE4\0", 2)},
        // a bLength promising more than the field holds reads only the field
        NarrowCase{"ManufacturerFieldBound", Field(34, 0xFF, 'M'), std::string(16, 'M')},
        NarrowCase{"ProductFieldBound", Field(50, 0x80, 'P'), std::string(24, 'P')},
        NarrowCase{"TooShortField", {0x04, 0x03, 'A'}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StringDescriptor, EachByteBecomesOneCodeUnit) {
  EXPECT_EQ(BuildStringDescriptor("Ab\xE4"),
            (std::vector<uint8_t>{0x08, 0x03, 'A', 0, 'b', 0, 0xE4, 0}));
  EXPECT_EQ(BuildStringDescriptor(""), (std::vector<uint8_t>{0x02, 0x03}));
  EXPECT_EQ(DescriptorNarrowText(BuildStringDescriptor("USB 10/100 LAN")), "USB 10/100 LAN");
}

}  // namespace
}  // namespace kd5510
