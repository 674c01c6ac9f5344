/*
 * Checks how the simulated chip programs, erases and reads back its SPI flash. ImageStream builds
 * an image and the bit-reversed command stream that writes it, cut into chunks; WriteWindow sends
 * these to the chip's write window and ReadBack fetches the result through a 512-byte read window.
 * Erase has to come first, because programming can only clear bits. Two tests also use NorFlash
 * directly, to pin the rules for write enable, page wrap and address wrap.
 */
#include <gtest/gtest.h>

#include <string>

#include "sim/nor_flash.h"
#include "tests/sim/chip_test_access.h"

namespace sim_test {
namespace {

using kd5510::REGISTER_INDEX_READ;
using kd5510::REQ_REGISTER;

// Mirrors the bit order of a byte: the lowest bit is taken first and pushed up by the later ones,
// so 0x06 becomes 0x60 and 0x80 becomes 0x01.
uint8_t Reverse(uint8_t b) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i) r = static_cast<uint8_t>((r << 1) | ((b >> i) & 1));
  return r;
}

struct Chunk {
  uint32_t offset;
  std::vector<uint8_t> bytes;
};

// The programming stream for a 256-byte image behind the 4096-byte zero
// prefix, cut into the requests the programming tool sends.
struct ImageStream {
  std::vector<uint8_t> image;  // flash bytes 0 .. T-1
  std::vector<Chunk> chunks;

  ImageStream() {
    image.assign(4096, 0);
    // The low byte of i * 7 + 3 differs for all 256 values of i, so a shifted or misplaced byte
    // cannot match by chance.
    for (int i = 0; i < 256; ++i) image.push_back(static_cast<uint8_t>(i * 7 + 3));
    std::vector<uint8_t> stream;
    for (uint32_t a = 0; a < image.size(); a += 256) {
      // Each 256-byte page gets its own write enable (0x06) before the page program (0x02), since
      // the enable latch is spent by one program. The 24-bit address goes high byte first.
      stream.insert(stream.end(), {0x80, 0x06, 0xFF, 0x02, static_cast<uint8_t>(a >> 16),
                                   static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a)});
      stream.insert(stream.end(), image.begin() + a, image.begin() + a + 256);
      stream.push_back(0xFF);
    }
    // Reversal comes after the whole stream is built, so opcodes, addresses and data are all
    // mirrored alike.
    for (uint8_t& b : stream) b = Reverse(b);
    chunks.push_back({0, {stream.begin(), stream.begin() + 4}});
    for (size_t q = 4; q < stream.size(); q += 512) {
      const size_t c = std::min<size_t>(stream.size() - q, 512);
      // The offset is the stream position within 4096 bytes, so it folds back: the last chunk
      // starts at 4100 and is sent to offset 4.
      chunks.push_back({static_cast<uint32_t>(q & 0xFFF), {stream.begin() + q, stream.begin() + q + c}});
    }
  }
};

UsbResult WriteWindow(Kd5510Chip& chip, uint32_t offset, std::vector<uint8_t> bytes) {
  return VendorOut(chip, REQ_REGISTER, static_cast<uint16_t>(offset + kd5510::WRITE_WINDOW_BASE),
                   kd5510::REGISTER_INDEX_WRITE, std::move(bytes));
}

void Erase(Kd5510Chip& chip) {
  // Already bit-reversed, unlike the stream above: 0x60 is write enable (0x06) and 0xE3 on the
  // next line is chip erase (0xC7). The erase is ignored without the enable before it.
  ASSERT_EQ(WriteWindow(chip, 0, {0x01, 0x60, 0xFF, 0xFF}).status, UsbStatus::Done);
  ASSERT_EQ(WriteWindow(chip, 0, {0x01, 0xE3, 0xFF, 0xFF}).status, UsbStatus::Done);
  int busy_reads = 0;
  while (ReadReg(chip, kd5510::REG_FLASH_BUSY) != 0) {
    // Bounds the poll so that a stuck engine fails the test instead of hanging it. An ASSERT here
    // leaves only this helper; the calling test carries on.
    ASSERT_LT(++busy_reads, 1000) << "the flash engine never reported idle";
  }
  EXPECT_GT(busy_reads, 0) << "an erase keeps the engine busy for a while";
}

std::vector<uint8_t> ReadBack(Kd5510Chip& chip, uint32_t total) {
  std::vector<uint8_t> out;
  for (uint32_t q = 0; q < total; q += 64) {
    // The register takes the 512-byte block and the request the place within it: address 0x10C0 is
    // block 0x1000, window offset 0xC0. As 64 divides 512, a chunk never crosses into the next
    // block.
    WriteReg(chip, kd5510::REG_FLASH_READ_BLOCK, q & 0xFFFFFE00u);
    const uint16_t c = static_cast<uint16_t>(std::min<uint32_t>(total - q, 64));
    std::vector<uint8_t> chunk;
    EXPECT_EQ(VendorIn(chip, REQ_REGISTER, static_cast<uint16_t>(kd5510::READ_WINDOW_BASE + (q & 0x1FF)),
                       REGISTER_INDEX_READ, c, &chunk)
                  .status,
              UsbStatus::Done);
    out.insert(out.end(), chunk.begin(), chunk.end());
  }
  return out;
}

TEST(SpiFlashTest, TheToolsStreamForA256ByteImageIsCutAsListed) {
  const ImageStream s;
  ASSERT_EQ(s.image.size(), 4352u);
  std::vector<uint32_t> offsets;
  std::vector<size_t> lengths;
  for (const Chunk& c : s.chunks) {
    offsets.push_back(c.offset);
    lengths.push_back(c.bytes.size());
  }
  // 17 pages of 7 + 256 + 1 bytes make a stream of 4488: 4 bytes, then eight chunks of 512, then
  // the remaining 388.
  EXPECT_EQ(offsets, (std::vector<uint32_t>{0, 4, 516, 1028, 1540, 2052, 2564, 3076, 3588, 4}));
  EXPECT_EQ(lengths, (std::vector<size_t>{4, 512, 512, 512, 512, 512, 512, 512, 512, 388}));
}

struct StreamCase {
  std::string name;
  void (*mangle)(std::vector<Chunk>&);
  bool lands;
};

class SpiStreamTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(SpiStreamTest, LandsTheImageOnlyWhenEveryChunkIsWhereTheStreamPutsIt) {
  ImageStream s;
  GetParam().mangle(s.chunks);
  Kd5510Chip chip;
  chip.PowerOn();
  Erase(chip);
  // Damaged streams are also accepted with Done, so only the read-back can tell that the image did
  // not land.
  for (const Chunk& c : s.chunks) ASSERT_EQ(WriteWindow(chip, c.offset, c.bytes).status, UsbStatus::Done);

  const std::vector<uint8_t> back = ReadBack(chip, static_cast<uint32_t>(s.image.size()));
  const std::vector<uint8_t> flash = chip.Flash();
  if (GetParam().lands) {
    EXPECT_EQ(back, s.image);
    EXPECT_TRUE(std::equal(s.image.begin(), s.image.end(), flash.begin()));
    EXPECT_EQ(flash[0x1000], 3);
    EXPECT_EQ(flash[0x10FF], static_cast<uint8_t>(255 * 7 + 3));
    EXPECT_EQ(flash[0x1100], 0xFF);  // erased beyond the image
  } else {
    EXPECT_NE(back, s.image);
  }
}

// Each damaged case changes one thing about the chunk list: an offset, a repeat, a gap or the
// order. In the first, chunk 3 goes to 1032 instead of 1028.
INSTANTIATE_TEST_SUITE_P(
    Streams, SpiStreamTest,
    ::testing::Values(
        StreamCase{"Exact", [](std::vector<Chunk>&) {}, true},
        StreamCase{"OneChunkAtAWrongOffset", [](std::vector<Chunk>& c) { c[3].offset += 4; }, false},
        StreamCase{"LastChunkOffsetFolded", [](std::vector<Chunk>& c) { c[9].offset = 0; }, false},
        StreamCase{"ChunkRepeated", [](std::vector<Chunk>& c) { c.insert(c.begin() + 2, c[1]); }, false},
        StreamCase{"ChunkSkipped", [](std::vector<Chunk>& c) { c.erase(c.begin() + 5); }, false},
        StreamCase{"ChunksSwapped", [](std::vector<Chunk>& c) { std::swap(c[2], c[3]); }, false}),
    [](const auto& info) { return info.param.name; });

TEST(SpiFlashTest, NorProgramNeedsWriteEnableClearsBitsOnlyAndWrapsInItsPage) {
  const auto now = kd5510::sim::Clock::now();
  kd5510::sim::NorFlash flash(4096, kd5510::sim::EraseTiming{0, {}});
  std::vector<uint8_t> page(256, 0x0F);

  flash.PageProgram(0x100, page.data(), 256, now);  // no write enable
  EXPECT_EQ(flash.Read(0x100), 0xFF);

  flash.WriteEnable(now);
  page[0] = 0xF0;
  flash.PageProgram(0x180, page.data(), 256, now);  // starts mid-page: wraps to 0x100
  // The first byte lands at 0x180 and 127 more fill the page to 0x1FF; the other 128 go to 0x100
  // through 0x17F, leaving 0x200 erased.
  EXPECT_EQ(flash.Read(0x180), 0xF0);
  EXPECT_EQ(flash.Read(0x17F), 0x0F);
  EXPECT_EQ(flash.Read(0x200), 0xFF);

  flash.PageProgram(0x180, page.data(), 256, now);  // the latch went with the last program
  EXPECT_EQ(flash.Read(0x181), 0x0F);

  flash.WriteEnable(now);
  std::vector<uint8_t> ones(256, 0xFF);
  ones[0] = 0x3C;
  flash.PageProgram(0x180, ones.data(), 256, now);  // cannot set bits back
  // Programming ANDs the new byte into the old one: 0xF0 & 0x3C = 0x30.
  EXPECT_EQ(flash.Read(0x180), 0x30);

  flash.ChipErase(now);  // no write enable: ignored
  EXPECT_EQ(flash.Read(0x180), 0x30);
  flash.WriteEnable(now);
  flash.ChipErase(now);
  EXPECT_EQ(flash.Read(0x180), 0xFF);
}

// A real NOR part ignores the address bits above its size: a program past
// the end lands over the start, and a read there shows the start. The tool
// tells a flash too small for its image by this.
TEST(SpiFlashTest, AddressesPastTheFlashWrapToItsStartForProgramAndReadWindow) {
  const auto now = kd5510::sim::Clock::now();
  kd5510::sim::NorFlash flash(8192, kd5510::sim::EraseTiming{0, {}});
  std::vector<uint8_t> page(256, 0x3C);
  flash.WriteEnable(now);
  flash.PageProgram(8192 + 0x100, page.data(), 256, now);
  EXPECT_EQ(flash.Read(0x100), 0x3C);
  EXPECT_EQ(flash.Read(8192 + 0x1FF), 0x3C);
  EXPECT_EQ(flash.Read(0x200), 0xFF);

  kd5510::sim::ChipOptions options;
  options.flashSize = 8192;
  Kd5510Chip chip(options);
  chip.PowerOn();
  std::vector<uint8_t> content(8192);
  // k * 7 alone repeats every 256 bytes; adding k / 256 makes the 32 pages differ, so a read from
  // the wrong page is noticed.
  for (size_t k = 0; k < content.size(); ++k) content[k] = static_cast<uint8_t>(k * 7 + k / 256);
  chip.SetFlash(content);
  const std::vector<uint8_t> back = ReadBack(chip, 3 * 8192);
  for (size_t k = 0; k < back.size(); ++k) ASSERT_EQ(back[k], content[k % 8192]) << "read-back address " << k;
}

TEST(SpiFlashTest, AnEngineKeptBusyNeverReportsIdleAndIgnoresCommands) {
  Kd5510Chip chip;
  chip.PowerOn();
  chip.SetFlashAlwaysBusy(true);
  for (int i = 0; i < 100; ++i) ASSERT_NE(ReadReg(chip, kd5510::REG_FLASH_BUSY), 0u);
  ImageStream s;
  for (const Chunk& c : s.chunks) ASSERT_EQ(WriteWindow(chip, c.offset, c.bytes).status, UsbStatus::Done);
  // The first non-zero image byte, 3, would have landed here. The writes themselves still report
  // Done.
  EXPECT_EQ(chip.Flash()[0x1000], 0xFF);
}

TEST(SpiFlashTest, AFlippedReadBackBitShowsOnlyInTheWindow) {
  Kd5510Chip chip;
  chip.PowerOn();
  std::vector<uint8_t> content(chip.Flash().size(), 0x00);
  chip.SetFlash(content);
  // Address 0x1203 with mask 0x10. Over a flash full of zeros the flipped bit reads as 0x10, and
  // the stored byte stays 0x00.
  chip.SetFlashReadFlip({0x1203, 0x10});
  const std::vector<uint8_t> back = ReadBack(chip, 0x1240);
  EXPECT_EQ(back[0x1203], 0x10);
  EXPECT_EQ(back[0x1202], 0x00);
  EXPECT_EQ(chip.Flash()[0x1203], 0x00);
}

}  // namespace
}  // namespace sim_test
