// The pure pieces of the runs: bit reversal, the page stream, the MAC count-up.
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "tool/operations/program_efuse.h"
#include "tool/operations/spi_flash.h"
#include "tool/operations/spi_flash_fault.h"

namespace kd5510 {
namespace {

TEST(ReverseBits, MapsEachByteToItsMirror) {
  struct Case {
    uint8_t in, out;
  };
  const Case cases[] = {{0x80, 0x01}, {0x06, 0x60}, {0x02, 0x40}, {0xC7, 0xE3},
                        {0xFF, 0xFF}, {0x00, 0x00}, {0x10, 0x08}, {0xA5, 0xA5}};
  for (const Case& c : cases) {
    uint8_t b = c.in;
    ReverseBits(&b, 1);
    EXPECT_EQ(b, c.out) << std::hex << int(c.in);
  }
  // Every byte: reversing twice gives it back, and bit i lands on bit 7 - i.
  std::vector<uint8_t> all(256);
  std::iota(all.begin(), all.end(), 0);
  std::vector<uint8_t> reversed = all;
  ReverseBits(reversed.data(), 256);
  for (int v = 0; v < 256; ++v) {
    for (int bit = 0; bit < 8; ++bit) {
      EXPECT_EQ((reversed[v] >> (7 - bit)) & 1, (v >> bit) & 1) << v;
    }
  }
  ReverseBits(reversed.data(), 256);
  EXPECT_EQ(reversed, all);
}

// The image buffer of a 256-byte file: the zero prefix, then the file.
std::vector<uint8_t> ImageBuffer(uint32_t fileLength) {
  std::vector<uint8_t> image(SPI_IMAGE_PREFIX_SIZE + fileLength, 0);
  for (uint32_t k = 0; k < fileLength; ++k) image[SPI_IMAGE_PREFIX_SIZE + k] = uint8_t(k * 7 + 3);
  return image;
}

TEST(SpiPageStream, OneFramePerPageWithAddressAndData) {
  const std::vector<uint8_t> image = ImageBuffer(256);
  const std::vector<uint8_t> stream = BuildSpiPageStream(image.data(), uint32_t(image.size()));
  ASSERT_EQ(stream.size(), 17u * 264u);  // T = 4352, S = 4488
  for (uint32_t page = 0; page < 17; ++page) {
    const uint8_t* frame = stream.data() + page * 264;
    const uint32_t address = page * 256;
    SCOPED_TRACE(page);
    EXPECT_EQ(std::vector<uint8_t>(frame, frame + 7),
              (std::vector<uint8_t>{0x80, 0x06, 0xFF, 0x02, uint8_t(address >> 16),
                                    uint8_t(address >> 8), uint8_t(address)}));
    EXPECT_EQ(std::vector<uint8_t>(frame + 7, frame + 263),
              std::vector<uint8_t>(image.begin() + address, image.begin() + address + 256));
    EXPECT_EQ(frame[263], 0xFF);
  }
  // The frame for 0x1000 carries 00 10 00, sent reversed as 00 08 00; the
  // first 16 frames carry only the zero prefix.
  std::vector<uint8_t> wire = stream;
  ReverseBits(wire.data(), uint32_t(wire.size()));
  EXPECT_EQ(std::vector<uint8_t>(wire.begin() + 16 * 264 + 4, wire.begin() + 16 * 264 + 7),
            (std::vector<uint8_t>{0x00, 0x08, 0x00}));
  EXPECT_EQ(std::vector<uint8_t>(wire.begin(), wire.begin() + 4),
            (std::vector<uint8_t>{0x01, 0x60, 0xFF, 0x40}));
  for (uint32_t page = 0; page < 16; ++page) {
    for (uint32_t k = 0; k < 256; ++k) ASSERT_EQ(stream[page * 264 + 7 + k], 0) << page;
  }
}

TEST(SpiPageStream, LastPartPageIsFilledWithTheErasedValue) {
  const std::vector<uint8_t> image = ImageBuffer(300);  // T = 4396: 17 whole pages and 44 bytes
  const std::vector<uint8_t> stream = BuildSpiPageStream(image.data(), uint32_t(image.size()));
  ASSERT_EQ(stream.size(), 18u * 264u);
  const uint8_t* last = stream.data() + 17 * 264;
  EXPECT_EQ(last[4] << 16 | last[5] << 8 | last[6], 17 * 256);
  for (uint32_t k = 0; k < 256; ++k) {
    EXPECT_EQ(last[7 + k], k < 44 ? image[17 * 256 + k] : 0xFF) << k;
  }
  EXPECT_TRUE(BuildSpiPageStream(image.data(), 0).empty());
}

// A failed compare that is no wrap names its first differing byte; a flash
// that took no write repeats itself at every size but is no wrap either.
TEST(SpiCompareFault, NamesTheFirstDifferenceUnlessTheReadBackWraps) {
  using Kind = SpiFlashFault::Kind;
  const std::vector<uint8_t> image = ImageBuffer(8192);
  struct Case {
    const char* name;
    std::vector<uint8_t> readBack;
    Kind kind;
    uint64_t address;
  };
  std::vector<uint8_t> flipped = image;
  flipped[0x1234] ^= 0x10;
  flipped[0x1500] ^= 0x01;
  const Case cases[] = {
      {"equal", image, Kind::None, 0},
      {"two bytes off", flipped, Kind::ReadBackDiffers, 0x1234},
      {"nothing written", std::vector<uint8_t>(image.size(), 0xFF), Kind::ReadBackDiffers, 0},
      {"nothing past the prefix", std::vector<uint8_t>(image.size(), 0x00), Kind::ReadBackDiffers, 4096},
  };
  for (const Case& c : cases) {
    const SpiFlashFault fault = CompareFault(image.data(), c.readBack.data(), image.size());
    EXPECT_EQ(fault.kind, c.kind) << c.name;
    if (c.kind != Kind::ReadBackDiffers) continue;
    EXPECT_EQ(fault.address, c.address) << c.name;
    EXPECT_EQ(fault.expected, image[c.address]) << c.name;
    EXPECT_EQ(fault.found, c.readBack[c.address]) << c.name;
  }
}

TEST(SpiCompareFault, EachCauseReadsAsOneLine) {
  using Kind = SpiFlashFault::Kind;
  struct Case {
    SpiFlashFault fault;
    std::string line;
  };
  const Case cases[] = {
      {{Kind::None}, ""},
      {{Kind::FlashTooSmall, 1048576, 1052672, 1048576},
       "./KD5510.ISO does not fit the flash: the image holds 1048576 bytes, 1052672 with the 4096-byte zero "
       "prefix, and the flash holds 1048576 (its read-back starts over at address 0x100000); the flash now holds "
       "the image cut short"},
      {{Kind::PastAddresses, 16773121, 16777217},
       "./KD5510.ISO does not fit the flash: the image holds 16773121 bytes, 16777217 with the 4096-byte zero "
       "prefix, past the 16777216 bytes that 24-bit flash addresses reach; nothing was erased"},
      {{Kind::ReadBackDiffers, 300, 4396, 0, 0x1234, 0x5A, 0x4A},
       "the flash reads back 4A at address 0x001234 where the image has 5A"},
  };
  for (const Case& c : cases) EXPECT_EQ(DescribeSpiFlashFault(c.fault), c.line);
}

TEST(CountUpMac, AddsOneAsA48BitNumber) {
  struct Case {
    const char* mac;
    const char* next;
  };
  const Case cases[] = {
      {"0A1B2C3D4E01", "0A1B2C3D4E02"},
      {"0A1B2C3D4EFF", "0A1B2C3D4F00"},  // the carry runs on
      {"FFFFFFFFFFFF", "000000000000"},  // and off the top
      {"0a1b2c3d4e55", "0A1B2C3D4E56"},  // lower case in, upper case out
      {"1234", "000000001235"},          // the number it spells, not its pairs
      {"", "000000000001"},              // nothing reads as 0
      {"xyz", "000000000001"},
      {"12G4", "000000000013"},          // reading stops at the first non-digit
      {" 12", "000000000001"},           // from the first character: no blanks skipped
      {"0x12", "000000000001"},
      {"10000000000000", "000000000001"},  // 14 digits: only the low 48 bits count
      {"FFFFFFFFFFFFFFFFFFFF", "000000000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(CountUpMac(c.mac), c.next) << c.mac;
}

}  // namespace
}  // namespace kd5510
