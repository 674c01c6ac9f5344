/*
 * Checks the conversion between USB string descriptor bytes and text in both directions. Two
 * parameterized suites share one case type and feed raw descriptors to the plain reading, which
 * keeps low bytes, and to the report reading, which escapes what is not printable text. Both must
 * stay within the bytes present, whatever bLength claims. The last test builds descriptors from
 * text and reads one back.
 */
#include "tool/efuse/descriptor_text.h"

#include <gtest/gtest.h>

#include <vector>

namespace kd5510 {
namespace {

// The descriptor includes its two header bytes, bLength and type 0x03, followed by two-byte units,
// low byte first. The name becomes part of the test name, so it must be unique in its suite and
// use only letters, digits and underscores.
struct NarrowCase {
  const char* name;
  std::vector<uint8_t> descriptor;
  std::string text;
};

// GoogleTest finds this by argument lookup and prints the name instead of the raw bytes.
void PrintTo(const NarrowCase& c, std::ostream* os) { *os << c.name; }

class NarrowTextTable : public ::testing::TestWithParam<NarrowCase> {};

TEST_P(NarrowTextTable, ReadsTheLowBytes) {
  const NarrowCase& c = GetParam();
  EXPECT_EQ(DescriptorNarrowText(c.descriptor), c.text);
}

// Size must be at least 2 for the header. The fill also lands in the high bytes.
std::vector<uint8_t> Field(size_t size, uint8_t bLength, uint8_t fill) {
  std::vector<uint8_t> d(size, fill);
  d[0] = bLength;
  d[1] = 0x03;
  return d;
}

// The unit count is (length - 2) / 2, rounded down: bLength 7 gives 2 units, "AB". A 34-byte field
// holds 16 units even when bLength says 0xFF. The expected text with a NUL needs its explicit
// length of 2.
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

class ReportTextTable : public ::testing::TestWithParam<NarrowCase> {};

TEST_P(ReportTextTable, ShowsTextAsItIsAndAnyOtherUnitEscaped) {
  const NarrowCase& c = GetParam();
  EXPECT_EQ(DescriptorReportText(c.descriptor), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Descriptors, ReportTextTable,
    ::testing::Values(
        NarrowCase{"PlainText", {0x08, 0x03, 'A', 0, ' ', 0, '~', 0}, "A ~"},
        NarrowCase{"HighByteOfATextUnitIgnored", {0x06, 0x03, 'A', 0x41, 'b', 0xFF}, "Ab"},
        NarrowCase{"LengthThreeIsEmpty", {0x03, 0x03, 0x00, 0}, ""},
        NarrowCase{"NulAndControlsEscaped", {0x08, 0x03, 0x00, 0, 0x0D, 0, 0x0A, 0x12}, "\\u0000\\u000D\\u120A"},
        NarrowCase{"LowByteZeroInTheMiddle", {0x08, 0x03, 'A', 0, 0x00, 0x01, 'B', 0}, "A\\u0100B"},
        NarrowCase{"DeleteEscaped", {0x04, 0x03, 0x7F, 0}, "\\u007F"},
        NarrowCase{"BlankUnitsOfACutShortBurn", {0x08, 0x03, 'A', 0, 0xFF, 0xFF, 0xFF, 0xFF}, "A\\uFFFF\\uFFFF"},
        NarrowCase{"Utf8SequencesKept", {0x0C, 0x03, 0xC3, 0, 0xA4, 0, 0xE2, 0, 0x82, 0, 0xAC, 0}, "\xC3\xA4\xE2\x82\xAC"},
        NarrowCase{"CutSequenceEscaped", {0x08, 0x03, 0xE2, 0, 0x82, 0, 'x', 0}, "\\u00E2\\u0082x"},
        NarrowCase{"OverlongAndSurrogateEscaped", {0x0C, 0x03, 0xC0, 0, 0x80, 0, 0xED, 0, 0xA0, 0, 0x80, 0},
                   "\\u00C0\\u0080\\u00ED\\u00A0\\u0080"},
        NarrowCase{"Latin1ByteEscaped", {0x06, 0x03, 0xE4, 0, 'x', 0}, "\\u00E4x"},
        NarrowCase{"FieldBoundHolds", Field(34, 0xFF, 0x00), [] {
                     std::string all;
                     for (int i = 0; i < 16; ++i) all += "\\u0000";
                     return all;
                   }()}),
    [](const auto& info) { return std::string(info.param.name); });

// The input is not decoded as UTF-8: 0xE4 becomes the unit 0x00E4. Three bytes give bLength 2 + 2
// * 3 = 8.
TEST(StringDescriptor, EachByteBecomesOneCodeUnit) {
  EXPECT_EQ(BuildStringDescriptor("Ab\xE4"),
            (std::vector<uint8_t>{0x08, 0x03, 'A', 0, 'b', 0, 0xE4, 0}));
  EXPECT_EQ(BuildStringDescriptor(""), (std::vector<uint8_t>{0x02, 0x03}));
  EXPECT_EQ(DescriptorNarrowText(BuildStringDescriptor("USB 10/100 LAN")), "USB 10/100 LAN");
}

}  // namespace
}  // namespace kd5510
