/*
 * Checks what BuildEfuseRecords produces for wanted settings on an area that may already hold
 * records. The builder compares the settings with what the area decodes to, emits records for the
 * differences, pads with 0xFF to a multiple of four bytes and reports the 16-bit word where the
 * output goes. The table compares bytes, count and start word exactly; two other tests write the
 * output back and decode it, so builder and decoder must agree on the format. A count of 0 means
 * either that nothing needs writing or that the request was refused.
 */
#include "tool/efuse/efuse_records.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "efuse_test_support.h"
#include "tool/efuse/descriptor_text.h"
#include "tool/efuse/efuse_decode.h"

namespace kd5510 {
namespace {

// Cuts the buffer down to its first count entries, so comparisons ignore whatever lies behind
// them.
std::vector<uint8_t> Written(const EFUSE_RECORDS& r) {
  return std::vector<uint8_t>(r.bytes.begin(), r.bytes.begin() + r.count);
}

TEST(BuildEfuseRecords, WorkedExample) {
  EFUSE_SETTINGS wanted = DefaultSettings();
  // The first byte already matches the blank area's 00, so the record starts at mac[1] and carries
  // five bytes: length code 4 and address C001 give the header 24 C0 01.
  wanted.mac = "0011223344AB";
  wanted.bspi = 1;
  EfuseArea area = BlankArea();
  const EFUSE_RECORDS r = BuildEfuseRecords(area, wanted);
  EXPECT_EQ(Written(r), (std::vector<uint8_t>{0x24, 0xC0, 0x01, 0x11, 0x22, 0x33, 0x44, 0xAB, 0x20, 0xE8, 0x22, 0x08}));
  EXPECT_EQ(r.count, 12u);
  EXPECT_EQ(r.startWord, 0u);

  Put(area, 0, Written(r));
  const EFUSE_CONFIG c = DecodeEfuseConfig(area);
  EXPECT_EQ(c.mac, (std::array<uint8_t, 6>{0x00, 0x11, 0x22, 0x33, 0x44, 0xAB}));
  EXPECT_EQ(c.spiEnable, 1);
  EXPECT_EQ(c.usedLength, 12);
}

// The start word is the used length divided by two, rounded down. It is checked even where no
// bytes are expected.
struct BuildCase {
  const char* name;
  std::function<EfuseArea()> area;
  std::function<void(EFUSE_SETTINGS&)> change;  // from the default settings
  std::vector<uint8_t> bytes;                   // empty: count 0
  uint32_t startWord;
};

void PrintTo(const BuildCase& c, std::ostream* os) { *os << c.name; }

class BuildTable : public ::testing::TestWithParam<BuildCase> {};

TEST_P(BuildTable, GivesTheRecords) {
  const BuildCase& c = GetParam();
  EFUSE_SETTINGS wanted = DefaultSettings();
  c.change(wanted);
  const EFUSE_RECORDS r = BuildEfuseRecords(c.area(), wanted);
  EXPECT_EQ(Written(r), c.bytes);
  EXPECT_EQ(r.count, c.bytes.size());
  EXPECT_EQ(r.startWord, c.startWord);
}

// Joins literal headers, descriptor pieces and fill bytes, so a row can be laid out record by
// record.
std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Rows that use this check headers, splitting and fill, but take the descriptor encoding from the
// library itself. The rows with empty and one-letter texts spell the descriptor bytes out.
std::vector<uint8_t> Descriptor(const std::string& text) { return BuildStringDescriptor(text); }

// The range from + n must not exceed the size of v; nothing here checks it.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& v, size_t from, size_t n) {
  return std::vector<uint8_t>(v.begin() + static_cast<std::ptrdiff_t>(from),
                              v.begin() + static_cast<std::ptrdiff_t>(from + n));
}

const std::string k16 = "0123456789ABCDEF";
const std::string k24 = "Fast Ethernet Adapter 24";

void WorkedExampleChange(EFUSE_SETTINGS& s) {
  s.mac = "0011223344AB";
  s.bspi = 1;
}

// The length of twelve bytes decides the rows near the end of the area. From 178 the output ends
// at 190 and fits; from 180 it would end at 192 and is refused. From 179 it starts at 178 with a
// copied byte, and 13 bytes padded to 16 would reach 194.
const std::vector<uint8_t> kWorkedExample = {0x24, 0xC0, 0x01, 0x11, 0x22, 0x33, 0x44, 0xAB, 0x20, 0xE8, 0x22, 0x08};

// With an odd used length the output starts one byte earlier, on a word boundary, and repeats the
// byte already there: with five bytes used it starts at word 2 with a copy of area byte 4. A
// five-bit length code can express at most 32 data bytes, so longer descriptors are split with the
// excess first: 34 bytes become 2 and 32, and 50 become 18 and 32.
INSTANTIATE_TEST_SUITE_P(
    Settings, BuildTable,
    ::testing::Values(
        BuildCase{"NothingDiffersEvenUsedLength", BlankArea, [](EFUSE_SETTINGS&) {}, {}, 0},
        BuildCase{"NothingDiffersOddUsedLengthRewritesTheLastByte",
                  [] { return AreaWith({0x00, 0x20, 0xE8, 0x22, 0x00}); }, [](EFUSE_SETTINGS&) {},
                  {0x00, 0xFF, 0xFF, 0xFF}, 2},
        BuildCase{"OddUsedLengthCopiesThePrecedingByte",
                  [] { return AreaWith({0x00, 0x20, 0xE8, 0x22, 0xF7}); },
                  [](EFUSE_SETTINGS& s) { s.bspi = 1; },
                  {0xF7, 0x20, 0xE8, 0x22, 0x08, 0xFF, 0xFF, 0xFF}, 2},
        BuildCase{"MacLastByteOnly", BlankArea, [](EFUSE_SETTINGS& s) { s.mac = "0000000000AB"; },
                  {0x20, 0xC0, 0x05, 0xAB}, 0},
        BuildCase{"MacFromTheFirstDifferingByte", BlankArea, [](EFUSE_SETTINGS& s) { s.mac = "AB0000000001"; },
                  {0x25, 0xC0, 0x00, 0xAB, 0x00, 0x00, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF}, 0},
        BuildCase{"ShortMacReadsAsItsPairs", BlankArea, [](EFUSE_SETTINGS& s) { s.mac = "1234"; },
                  {0x25, 0xC0, 0x00, 0x12, 0x34, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF}, 0},
        BuildCase{"HexFieldsDifferingOnlyInCaseMakeNoRecord", BlankArea,
                  [](EFUSE_SETTINGS& s) {
                    // Hex settings are compared by value, so lower-case spellings of the defaults
                    // count as no change.
                    s.vid = "6a5d";
                    s.led = "a93c";
                  },
                  {}, 0},
        BuildCase{"ManufacturerDifferingOnlyInCaseIsWritten", BlankArea,
                  [](EFUSE_SETTINGS& s) { s.manu = "quillane"; },
                  Cat({{0x51, 0xC0, 0xDC}, Descriptor("quillane"), {0xFF, 0xFF, 0xFF}}), 0},
        BuildCase{"FourteenCharacterManufacturer", BlankArea,
                  [](EFUSE_SETTINGS& s) { s.manu = "ABCDEFGHIJKLMN"; },
                  Cat({{0x5D, 0xC0, 0xDC}, Descriptor("ABCDEFGHIJKLMN"), {0xFF, 0xFF, 0xFF}}), 0},
        BuildCase{"FifteenCharacterManufacturerStillOneRecord", BlankArea,
                  [](EFUSE_SETTINGS& s) { s.manu = k16.substr(0, 15); },
                  Cat({{0x5F, 0xC0, 0xDC}, Descriptor(k16.substr(0, 15)), {0xFF}}), 0},
        BuildCase{"SixteenCharacterManufacturerSplits", BlankArea, [](EFUSE_SETTINGS& s) { s.manu = k16; },
                  Cat({{0x41, 0xC0, 0xDC}, Slice(Descriptor(k16), 0, 2),
                       {0x5F, 0xC0, 0xDE}, Slice(Descriptor(k16), 2, 32)}),
                  0},
        BuildCase{"TwentyFourCharacterProductSplits", BlankArea, [](EFUSE_SETTINGS& s) { s.pros = k24; },
                  Cat({{0x51, 0xC1, 0x00}, Slice(Descriptor(k24), 0, 18),
                       {0x5F, 0xC1, 0x12}, Slice(Descriptor(k24), 18, 32)}),
                  0},
        BuildCase{"EmptyTextsWriteEmptyDescriptors", BlankArea,
                  [](EFUSE_SETTINGS& s) {
                    // An empty text still differs from the default one, so it is written as a bare
                    // two-byte descriptor, 02 03, and not left out.
                    s.manu.clear();
                    s.pros.clear();
                  },
                  {0x41, 0xC0, 0xDC, 0x02, 0x03, 0x41, 0xC1, 0x00, 0x02, 0x03, 0xFF, 0xFF}, 0},
        BuildCase{"IdsAndLed", BlankArea,
                  [](EFUSE_SETTINGS& s) {
                    // The IDs are stored low byte first, 1234 as 34 12, while the LED bytes keep
                    // the order of the text.
                    s.vid = "1234";
                    s.pid = "abcd";
                    s.led = "0F80";
                  },
                  {0x43, 0xC0, 0x50, 0x34, 0x12, 0xCD, 0xAB, 0x21, 0xDD, 0x90, 0x0F, 0x80}, 0},
        BuildCase{"SpiDisableWritesTheWholeByte", [] { return AreaWith({0x20, 0xE8, 0x22, 0x08}); },
                  [](EFUSE_SETTINGS& s) { s.bspi = 0; }, {0x20, 0xE8, 0x22, 0x00}, 2},
        BuildCase{"SpiUnsetCheckStateCountsAsDisabled", BlankArea, [](EFUSE_SETTINGS& s) { s.bspi = -1; },
                  {}, 0},
        BuildCase{"RecordsComeInFixedOrder", BlankArea,
                  [](EFUSE_SETTINGS& s) {
                    s.mac = "0000000000AB";
                    s.manu = "M";
                    s.pros = "P";
                    // Changing the VID alone still writes both IDs, so the unchanged PID follows
                    // as 10 55.
                    s.vid = "0001";
                    // Unlike a MAC record, the LED record does not begin at the first differing
                    // byte: the unchanged A9 is written too.
                    s.led = "A93D";
                    s.bspi = 1;
                  },
                  {0x20, 0xC0, 0x05, 0xAB, 0x43, 0xC0, 0xDC, 0x04, 0x03, 'M', 0x00, 0x43, 0xC1, 0x00, 0x04, 0x03,
                   'P', 0x00, 0x43, 0xC0, 0x50, 0x01, 0x00, 0x10, 0x55, 0x21, 0xDD, 0x90, 0xA9, 0x3D, 0x20, 0xE8,
                   0x22, 0x08, 0xFF, 0xFF},
                  0},
        // The output must end before the area's last byte.
        BuildCase{"EndsJustInsideTheArea", [] { return AreaUsedTo(178); }, WorkedExampleChange, kWorkedExample,
                  89},
        BuildCase{"WouldEndAtTheAreaEnd", [] { return AreaUsedTo(180); }, WorkedExampleChange, {}, 90},
        BuildCase{"OddUsedLengthNearTheEnd", [] { return AreaUsedTo(179); }, WorkedExampleChange, {}, 89},
        BuildCase{"NothingDiffersAtByte191", [] { return AreaUsedTo(191); }, [](EFUSE_SETTINGS&) {}, {}, 95},
        BuildCase{"FullArea", [] { return AreaUsedTo(192); }, WorkedExampleChange, {}, 96},
        BuildCase{"ManufacturerTooLong", BlankArea,
                  [](EFUSE_SETTINGS& s) {
                    // These changes would produce records by themselves, so the empty result shows
                    // that one text of 17 characters refuses the whole request.
                    WorkedExampleChange(s);
                    s.manu = k16 + "X";
                  },
                  {}, 0},
        BuildCase{"ProductTooLong", BlankArea,
                  [](EFUSE_SETTINGS& s) {
                    WorkedExampleChange(s);
                    // With 25 characters the descriptor would need 52 bytes, two more than the
                    // product field holds.
                    s.pros = k24 + "X";
                  },
                  {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Texts of 16 and more bytes: the descriptor comes back whole, and no header
// carries a length code into the address bits.
TEST(BuildEfuseRecords, LongTextsDecodeBack) {
  // A text of 15 characters fills one record exactly, while 16 and more need a split.
  for (size_t manuLength : {15u, 16u}) {
    for (size_t prosLength : {16u, 17u, 23u, 24u}) {
      EFUSE_SETTINGS wanted = DefaultSettings();
      wanted.manu = std::string(manuLength, 'm');
      wanted.pros = std::string(prosLength, 'p');
      EfuseArea area = BlankArea();
      const EFUSE_RECORDS r = BuildEfuseRecords(area, wanted);
      ASSERT_NE(r.count, 0u) << manuLength << '/' << prosLength;
      // The walk can start at byte 0 because the blank area has an even used length, so no copied
      // byte comes first.
      for (size_t i = 0; i < r.count;) {
        if (r.bytes[i] == 0xFF) break;  // fill
        EXPECT_EQ(r.bytes[i] & 0x80, 0) << "header at " << i;
        // Steps over the three header bytes and code + 1 data bytes; a wrong step would take data
        // for a header.
        i += 3 + (r.bytes[i] & 0x1F) + 1;
      }
      // The start is counted in words, so it is doubled to get the byte offset.
      Put(area, r.startWord * 2, Written(r));
      const EFUSE_CONFIG c = DecodeEfuseConfig(area);
      EXPECT_EQ(DescriptorNarrowText(c.manufacturer), wanted.manu);
      EXPECT_EQ(DescriptorNarrowText(c.product), wanted.pros);
    }
  }
}

}  // namespace
}  // namespace kd5510
