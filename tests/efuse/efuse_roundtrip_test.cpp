// Property: whatever an area already holds, the records built for a wanted
// configuration, written where they are meant to go, make the area decode
// to that configuration.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "efuse_test_support.h"
#include "tool/efuse/descriptor_text.h"
#include "tool/efuse/efuse_decode.h"
#include "tool/efuse/efuse_records.h"

namespace kd5510 {
namespace {

// A wanted configuration with the values its texts spell.
struct Wanted {
  EFUSE_SETTINGS settings;
  std::array<uint8_t, 6> mac{};
  uint16_t vid = 0;
  uint16_t pid = 0;
  std::array<uint8_t, 2> led{};
};

class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}

  uint32_t Below(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng_); }
  bool Percent(uint32_t p) { return Below(100) < p; }
  uint8_t Byte() { return static_cast<uint8_t>(Below(256)); }

  // Upper- or lower-case digits, chosen digit by digit.
  std::string HexText(std::initializer_list<uint8_t> bytes) {
    static const char upper[] = "0123456789ABCDEF";
    static const char lower[] = "0123456789abcdef";
    std::string text;
    // Pick the table first: GCC 12 with -fsanitize=undefined miscompiles
    // indexing straight into a conditional of two arrays.
    for (uint8_t b : bytes) {
      const char* high = Percent(50) ? upper : lower;
      text += high[b >> 4];
      const char* low = Percent(50) ? upper : lower;
      text += low[b & 0x0F];
    }
    return text;
  }

  std::string Text(size_t length) {
    std::string text;
    for (size_t i = 0; i < length; ++i) {
      text += Percent(80) ? static_cast<char>(0x20 + Below(0x5F)) : static_cast<char>(Byte());
    }
    return text;
  }

  Wanted Settings(const EFUSE_CONFIG& current) {
    Wanted w;
    w.mac = current.mac;
    if (Percent(30)) {
      w.mac[Below(6)] = Byte();
    } else if (Percent(70)) {
      for (uint8_t& b : w.mac) b = Byte();
    }
    w.settings.mac = HexText({w.mac[0], w.mac[1], w.mac[2], w.mac[3], w.mac[4], w.mac[5]});

    const std::string manu = DescriptorNarrowText(current.manufacturer);
    w.settings.manu = Percent(25) ? manu : Text(Percent(40) ? 16 : Below(17));
    const std::string pros = DescriptorNarrowText(current.product);
    w.settings.pros = Percent(25) ? pros : Text(Percent(50) ? 17 + Below(8) : Below(25));

    w.vid = Percent(40) ? current.vid : static_cast<uint16_t>(Below(0x10000));
    w.pid = Percent(40) ? current.pid : static_cast<uint16_t>(Below(0x10000));
    w.settings.vid = HexText({static_cast<uint8_t>(w.vid >> 8), static_cast<uint8_t>(w.vid)});
    w.settings.pid = HexText({static_cast<uint8_t>(w.pid >> 8), static_cast<uint8_t>(w.pid)});
    w.led = Percent(40) ? current.led : std::array<uint8_t, 2>{Byte(), Byte()};
    w.settings.led = HexText({w.led[0], w.led[1]});
    w.settings.bspi = static_cast<int>(Below(2));
    return w;
  }

  // A record of any kind at the used length, or a few filler bytes: what
  // some earlier tool or a partly failed run may have left.
  void RawRecord(EfuseArea& area) {
    const uint32_t used = static_cast<uint32_t>(DecodeEfuseConfig(area).usedLength);
    if (Percent(15)) {
      for (uint32_t n = 1 + Below(3); n > 0 && used + n < area.size(); --n) area[used + n - 1] = 0x00;
      return;
    }
    static const uint32_t targets[] = {EFUSE_TARGET_MAC, EFUSE_TARGET_IDS, EFUSE_TARGET_MANUFACTURER,
                                       EFUSE_TARGET_PRODUCT, EFUSE_TARGET_LED, EFUSE_TARGET_SPI};
    uint32_t target;
    switch (Below(3)) {
      case 0:
        target = targets[Below(6)];
        break;
      case 1:
        target = targets[Below(4)] + Below(48);  // inside, at the end of, or past a field's range
        break;
      default:
        target = (Below(8) << 21) | Below(0x10000);  // anything, high records included
        break;
    }
    if (target == EFUSE_END_MARKER) return;
    const uint8_t code = static_cast<uint8_t>(Below(32));
    const uint8_t b0 = static_cast<uint8_t>(((target >> 16) & 0xE0) | code);
    const uint32_t length = (code + 1u) * ((b0 & 0x80) ? 2 : 1);
    if (used + 3 + length > area.size()) return;
    area[used] = b0;
    area[used + 1] = static_cast<uint8_t>(target >> 8);
    area[used + 2] = static_cast<uint8_t>(target);
    for (uint32_t k = 0; k < length; ++k) area[used + 3 + k] = Byte();
  }

 private:
  std::mt19937 rng_;
};

void WriteRecords(EfuseArea& area, const EFUSE_RECORDS& r) {
  for (uint32_t i = 0; i < r.count; ++i) area.at(r.startWord * 2 + i) = r.bytes[i];
}

bool Matches(const EFUSE_CONFIG& c, const Wanted& w) {
  return c.mac == w.mac && DescriptorNarrowText(c.manufacturer) == w.settings.manu &&
         DescriptorNarrowText(c.product) == w.settings.pros && c.vid == w.vid && c.pid == w.pid &&
         c.led == w.led && c.spiEnable == w.settings.bspi;
}

// Every record the build made starts inside its field's range, fits its
// field, and keeps its length code out of the address bits.
void ExpectSoundRecords(const EFUSE_RECORDS& r, bool copiedByte) {
  struct Field {
    uint32_t first, last, size;
  };
  const Field fields[] = {{EFUSE_TARGET_MAC, EFUSE_TARGET_MAC_LAST, 6},
                          {EFUSE_TARGET_IDS, EFUSE_TARGET_IDS, 4},
                          {EFUSE_TARGET_MANUFACTURER, EFUSE_TARGET_MANUFACTURER_LAST, 34},
                          {EFUSE_TARGET_PRODUCT, EFUSE_TARGET_PRODUCT_LAST, 50},
                          {EFUSE_TARGET_LED, EFUSE_TARGET_LED, 2},
                          {EFUSE_TARGET_SPI, EFUSE_TARGET_SPI, 1}};
  uint32_t i = copiedByte ? 1 : 0;
  while (i < r.count && r.bytes[i] != 0xFF) {
    ASSERT_LE(i + 3, r.count);
    const uint8_t b0 = r.bytes[i];
    EXPECT_EQ(b0 & 0x80, 0) << "header at " << i;
    const uint32_t target = (uint32_t(b0 & 0xE0) << 16) | (uint32_t(r.bytes[i + 1]) << 8) | r.bytes[i + 2];
    const uint32_t length = (b0 & 0x1Fu) + 1;
    bool known = false;
    for (const Field& f : fields) {
      if (target >= f.first && target <= f.last) {
        known = true;
        EXPECT_LE(target - f.first + length, f.size) << "record at " << i << " overruns its field";
      }
    }
    EXPECT_TRUE(known) << std::hex << "record at " << i << " targets " << target;
    i += 3 + length;
  }
  ASSERT_LE(i, r.count);
  EXPECT_LT(r.count - i, 4u) << "more than the fill after the records";
  for (; i < r.count; ++i) EXPECT_EQ(r.bytes[i], 0xFF);
}

// The largest output: copied byte, full MAC, 16- and 24-character texts in
// two records each, ids, LED, SPI, fill.
constexpr uint32_t kLargestOutput = 124;

TEST(EfuseRoundTrip, BuiltRecordsDecodeToTheWantedConfiguration) {
  constexpr uint32_t kSeed = 0x5510EF;
  constexpr int kCases = 4000;
  Generator gen(kSeed);
  int written = 0;
  for (int n = 0; n < kCases; ++n) {
    SCOPED_TRACE("case " + std::to_string(n) + " of seed " + std::to_string(kSeed));
    EfuseArea area = BlankArea();
    for (uint32_t burns = gen.Below(6); burns > 0; --burns) {
      if (gen.Percent(50)) {
        gen.RawRecord(area);
      } else {
        const EFUSE_RECORDS earlier = BuildEfuseRecords(area, gen.Settings(DecodeEfuseConfig(area)).settings);
        WriteRecords(area, earlier);
      }
    }
    const EFUSE_CONFIG current = DecodeEfuseConfig(area);
    const Wanted wanted = gen.Settings(current);
    const EFUSE_RECORDS r = BuildEfuseRecords(area, wanted.settings);
    const uint32_t start = static_cast<uint32_t>(current.usedLength) & ~1u;
    ASSERT_EQ(r.startWord, start / 2);

    if (r.count == 0) {
      const bool nothingToDo = Matches(current, wanted) && current.usedLength % 2 == 0;
      EXPECT_TRUE(nothingToDo || start + kLargestOutput > 191) << "refused although it fits";
      continue;
    }
    ++written;
    ASSERT_EQ(r.count % 4, 0u);
    ASSERT_LE(start + r.count, 191u);
    const bool copied = current.usedLength % 2 != 0;
    if (copied) {
      EXPECT_EQ(r.bytes[0], area[start]);
    }
    ExpectSoundRecords(r, copied);

    EfuseArea after = area;
    WriteRecords(after, r);
    const EFUSE_CONFIG decoded = DecodeEfuseConfig(after);
    EXPECT_TRUE(Matches(decoded, wanted)) << "mac " << wanted.settings.mac << " manu '" << wanted.settings.manu
                                          << "' pros '" << wanted.settings.pros << "' vid " << wanted.settings.vid
                                          << " pid " << wanted.settings.pid << " led " << wanted.settings.led
                                          << " bspi " << wanted.settings.bspi;
    // The stream now ends at the first fill byte, or at the written end.
    EXPECT_LE(static_cast<uint32_t>(decoded.usedLength), start + r.count);
    EXPECT_GT(static_cast<uint32_t>(decoded.usedLength) + 4, start + r.count);
    if (HasFailure()) return;
  }
  // The property must have been exercised, not only refused.
  EXPECT_GT(written, kCases / 2);
}

TEST(EfuseRoundTrip, BlankAreaAlwaysTakesTheLargestConfiguration) {
  EFUSE_SETTINGS wanted;
  wanted.mac = "FFFFFFFFFFFF";
  wanted.manu = std::string(16, 'M');
  wanted.pros = std::string(24, 'P');
  wanted.vid = "0001";
  wanted.pid = "0002";
  wanted.led = "0000";
  wanted.bspi = 1;
  EfuseArea area = AreaUsedTo(67);
  const EFUSE_RECORDS r = BuildEfuseRecords(area, wanted);
  EXPECT_EQ(r.count, kLargestOutput);
  EXPECT_EQ(r.startWord, 33u);
  WriteRecords(area, r);
  const EFUSE_CONFIG c = DecodeEfuseConfig(area);
  EXPECT_EQ(DescriptorNarrowText(c.manufacturer), wanted.manu);
  EXPECT_EQ(DescriptorNarrowText(c.product), wanted.pros);
  EXPECT_EQ(c.usedLength, 66 + 122);  // up to the two fill bytes
}

}  // namespace
}  // namespace kd5510
