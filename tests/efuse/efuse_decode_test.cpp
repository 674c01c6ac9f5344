/*
 * Checks how DecodeEfuseConfig turns the 192 raw bytes of an area into a configuration and a used
 * length. The bytes form a stream of 0x00 fillers and records: a three-byte header, with upper
 * address bits and a length code in byte 0 and the rest of the address in bytes 1 and 2, then the
 * data. Table rows pair an input area with edits to the default configuration. The shared test
 * body compares the whole result, so a field that a row leaves out must keep its default.
 */
#include "tool/efuse/efuse_decode.h"

#include <gtest/gtest.h>

#include <functional>

#include "efuse_test_support.h"
#include "tool/efuse/descriptor_text.h"

namespace kd5510 {
namespace {

// Byte 0 of a string descriptor is its total length, so 0x12 is 2 + 2 * 8 for the eight characters
// of the manufacturer and 0x1E is 2 + 2 * 14 for the product. Byte 1 is the descriptor type.
TEST(DecodeEfuseConfig, BlankAreaGivesTheChipDefaults) {
  const EFUSE_CONFIG c = DecodeEfuseConfig(BlankArea());
  EXPECT_EQ(c.mac, (std::array<uint8_t, 6>{0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(c.manufacturer[0], 0x12);
  EXPECT_EQ(c.manufacturer[1], 0x03);
  EXPECT_EQ(DescriptorNarrowText(c.manufacturer), "Quillane");
  EXPECT_EQ(c.product[0], 0x1E);
  EXPECT_EQ(DescriptorNarrowText(c.product), "USB 10/100 LAN");
  EXPECT_EQ(c.vid, 0x6A5D);
  EXPECT_EQ(c.pid, 0x5510);
  EXPECT_EQ(c.led, (std::array<uint8_t, 2>{0xA9, 0x3C}));
  EXPECT_EQ(c.spiEnable, 0);
  EXPECT_EQ(c.usedLength, 0);
  EXPECT_EQ(c, DefaultEfuseConfig());
}

// The area is a function, so it is built when the test body runs and not while the table is set
// up.
struct DecodeCase {
  const char* name;
  std::function<EfuseArea()> area;
  std::function<void(EFUSE_CONFIG&)> expect;  // changes from the defaults
};

// GoogleTest finds this overload through the argument's namespace and prints the row name on
// failure instead of the struct's bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class DecodeTable : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTable, GivesTheConfiguration) {
  const DecodeCase& c = GetParam();
  EFUSE_CONFIG expected = DefaultEfuseConfig();
  // The defaults carry usedLength 0, so a row whose stream uses any bytes must set it along with
  // the fields it changes.
  c.expect(expected);
  EXPECT_EQ(DecodeEfuseConfig(c.area()), expected);
}

// Puts a header at an exact distance from the end at 192. From 183, three header and six data
// bytes end at 192 and are applied; from 184 they would need 193, so decoding stops there and the
// header is not counted.
EfuseArea FillersThen(size_t offset, const std::vector<uint8_t>& record) {
  EfuseArea area = AreaUsedTo(offset);
  Put(area, offset, record);
  return area;
}

// Consecutive values make a byte copied to the wrong index show up as a wrong number.
std::vector<uint8_t> Run(uint8_t from, size_t n) {
  std::vector<uint8_t> v;
  for (size_t i = 0; i < n; ++i) v.push_back(static_cast<uint8_t>(from + i));
  return v;
}

std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The names returned by the last lambda become part of the test names, so they must be unique. In
// the SPI rows 0xF7 has every bit set except bit 3, so it must read as disabled.
INSTANTIATE_TEST_SUITE_P(
    Streams, DecodeTable,
    ::testing::Values(
        DecodeCase{"FillersCountTowardUsedLength",
                   [] { return AreaWith({0x00, 0x00, 0x24, 0xC0, 0x01, 0x11, 0x22, 0x33, 0x44, 0xAB, 0x00}); },
                   [](EFUSE_CONFIG& e) {
                     e.mac = {0x00, 0x11, 0x22, 0x33, 0x44, 0xAB};
                     // Two fillers, three header bytes, five data bytes and a trailing filler make
                     // 11.
                     e.usedLength = 11;
                   }},
        DecodeCase{"AllFillersUseTheWholeArea", [] { return AreaUsedTo(192); },
                   [](EFUSE_CONFIG& e) { e.usedLength = 192; }},
        DecodeCase{"RecordEndingAtTheAreaEndIsApplied",
                   [] { return FillersThen(183, {0x25, 0xC0, 0x00, 1, 2, 3, 4, 5, 6}); },
                   [](EFUSE_CONFIG& e) {
                     e.mac = {1, 2, 3, 4, 5, 6};
                     e.usedLength = 192;
                   }},
        DecodeCase{"RecordPastTheAreaEndStopsAtItsHeader",
                   [] { return FillersThen(184, {0x25, 0xC0, 0x00, 1, 2, 3, 4, 5}); },
                   [](EFUSE_CONFIG& e) { e.usedLength = 184; }},
        DecodeCase{"HeaderWithoutRoomForDataStops", [] { return FillersThen(189, {0x20, 0xE8, 0x22}); },
                   [](EFUSE_CONFIG& e) { e.usedLength = 189; }},
        DecodeCase{"EndMarkerAnyTopBits", [] { return AreaWith({0x20, 0xE8, 0x22, 0x08, 0xF3, 0xFF, 0xFF, 0x21, 0xDD, 0x90, 1, 2}); },
                   [](EFUSE_CONFIG& e) {
                     e.spiEnable = 1;
                     // The header F3 FF FF ends the stream although its length bits are 0x13, so
                     // the LED record behind it is not applied.
                     e.usedLength = 4;
                   }},
        // 0x81: length code 1 doubled to 4 data bytes; undoubled, the stream
        // would read a different record at offset 5.
        DecodeCase{"HighRecordSkippedWithDoubledLength",
                   [] { return AreaWith({0x81, 0x12, 0x34, 0x00, 0x00, 0x20, 0xC0, 0x20, 0xC0, 0x05, 0x77}); },
                   [](EFUSE_CONFIG& e) {
                     e.mac[5] = 0x77;
                     e.usedLength = 11;
                   }},
        DecodeCase{"HighHeaderNotEndMarkerIsSkipped",
                   [] { return AreaWith({0xE0, 0xFF, 0xFE, 0xAA, 0xBB, 0x20, 0xE8, 0x22, 0x08}); },
                   [](EFUSE_CONFIG& e) {
                     e.spiEnable = 1;
                     // Length code 0 is doubled to two data bytes here, so five bytes are skipped
                     // before the four of the SPI record.
                     e.usedLength = 9;
                   }},
        DecodeCase{"LaterMacRecordWinsWhereItOverlaps",
                   [] { return AreaWith({0x25, 0xC0, 0x00, 1, 2, 3, 4, 5, 6, 0x21, 0xC0, 0x02, 0xAA, 0xBB}); },
                   [](EFUSE_CONFIG& e) {
                     e.mac = {1, 2, 0xAA, 0xBB, 5, 6};
                     e.usedLength = 14;
                   }},
        DecodeCase{"MacDataPastTheFieldIsDropped",
                   [] { return AreaWith({0x23, 0xC0, 0x04, 0x11, 0x22, 0x33, 0x44}); },
                   [](EFUSE_CONFIG& e) {
                     e.mac[4] = 0x11;
                     e.mac[5] = 0x22;
                     e.usedLength = 7;
                   }},
        DecodeCase{"IdsFromTheirPosition",
                   [] { return AreaWith({0x43, 0xC0, 0x52, 0x10, 0x55, 0xAA, 0xBB}); },
                   [](EFUSE_CONFIG& e) {
                     // This equals the default PID. The row guards against reading the data as if
                     // it began at the VID, which would give 0x5510 and 0xBBAA.
                     e.pid = 0x5510;
                     e.usedLength = 7;
                   }},
        DecodeCase{"IdsInStoredOrder", [] { return AreaWith({0x43, 0xC0, 0x50, 0xDA, 0x0B, 0x52, 0x81}); },
                   [](EFUSE_CONFIG& e) {
                     e.vid = 0x0BDA;
                     e.pid = 0x8152;
                     e.usedLength = 7;
                   }},
        DecodeCase{"ManufacturerAtItsLastStartKeepsToTheField",
                   [] { return AreaWith(Cat({0x5F, 0xC0, 0xF1}, Run(0x80, 32))); },
                   [](EFUSE_CONFIG& e) {
                     // The start is 0xF1 - 0xDC = 21 bytes into the field, which leaves room for
                     // 13 of its 34 bytes. The other 19 data bytes are dropped but still counted.
                     for (size_t i = 0; i < 13; ++i) e.manufacturer[21 + i] = static_cast<uint8_t>(0x80 + i);
                     e.usedLength = 35;
                   }},
        DecodeCase{"ManufacturerPastItsRangeIsSkipped",
                   [] { return AreaWith({0x41, 0xC0, 0xF2, 0x55, 0x66}); },
                   [](EFUSE_CONFIG& e) { e.usedLength = 5; }},
        DecodeCase{"ProductAtItsLastStartKeepsToTheField",
                   [] { return AreaWith(Cat({0x4F, 0xC1, 0x27}, Run(0x40, 16))); },
                   [](EFUSE_CONFIG& e) {
                     // Starting at 0x27 = 39 in a 50-byte field leaves room for 11 of the 16 data
                     // bytes.
                     for (size_t i = 0; i < 11; ++i) e.product[39 + i] = static_cast<uint8_t>(0x40 + i);
                     e.usedLength = 19;
                   }},
        DecodeCase{"ProductPastItsRangeIsSkipped", [] { return AreaWith({0x40, 0xC1, 0x28, 0x55}); },
                   [](EFUSE_CONFIG& e) { e.usedLength = 4; }},
        DecodeCase{"LedWithOneByteSetsByteZeroOnly", [] { return AreaWith({0x20, 0xDD, 0x90, 0x12}); },
                   [](EFUSE_CONFIG& e) {
                     e.led[0] = 0x12;
                     e.usedLength = 4;
                   }},
        DecodeCase{"LedMatchesOnlyItsExactAddress",
                   [] { return AreaWith({0x21, 0xDD, 0x91, 0x12, 0x34, 0x22, 0xDD, 0x90, 0x56, 0x78, 0x9A}); },
                   [](EFUSE_CONFIG& e) {
                     // The first record is one address too high and is skipped; the second has a
                     // third byte, 0x9A, that the field cannot take.
                     e.led = {0x56, 0x78};
                     e.usedLength = 11;
                   }},
        DecodeCase{"SpiTakesBitThreeOfTheFirstByteOnly",
                   [] { return AreaWith({0x20, 0xE8, 0x22, 0x08, 0x21, 0xE8, 0x22, 0xF7, 0x08}); },
                   [](EFUSE_CONFIG& e) { e.usedLength = 9; }},
        DecodeCase{"LaterSpiRecordWins", [] { return AreaWith({0x20, 0xE8, 0x22, 0x08, 0x20, 0xE8, 0x22, 0xF7}); },
                   [](EFUSE_CONFIG& e) { e.usedLength = 8; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DecodeEfuseConfig, WidePromisedLengthReadsOnlyTheField) {
  // bLength 0xFE claims 126 characters; the field holds 16.
  const EFUSE_CONFIG c = DecodeEfuseConfig(AreaWith({0x41, 0xC0, 0xDC, 0xFE, 0x03}));
  // The record replaces just the two descriptor header bytes, so the text still begins with the
  // default characters.
  const std::string text = DescriptorNarrowText(c.manufacturer);
  EXPECT_EQ(text.size(), 16u);
  EXPECT_EQ(text.substr(0, 8), "Quillane");
}

}  // namespace
}  // namespace kd5510
