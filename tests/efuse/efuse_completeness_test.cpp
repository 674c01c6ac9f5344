#include "tool/efuse/efuse_completeness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "efuse_test_support.h"
#include "tool/efuse/efuse_decode.h"
#include "tool/efuse/efuse_records.h"

namespace kd5510 {
namespace {

using State = AreaCompleteness::State;

const char* StateName(State s) {
  switch (s) {
    case State::Erased: return "Erased";
    case State::Whole: return "Whole";
    case State::Partial: return "Partial";
  }
  return "?";
}

// The first `units` 4-byte write requests of `records`, as a stopped burn
// leaves them; the rest of the area stays as it was.
EfuseArea Burned(EfuseArea area, const EFUSE_RECORDS& records, uint32_t units) {
  const uint32_t start = records.startWord * EFUSE_BYTES_PER_WORD;
  for (uint32_t i = 0; i < units * EFUSE_BYTES_PER_ACCESS; ++i) area.at(start + i) = records.bytes[i];
  return area;
}

EfuseArea BurnedWhole(const EfuseArea& area, const EFUSE_SETTINGS& settings) {
  const EFUSE_RECORDS records = BuildEfuseRecords(area, settings);
  EXPECT_NE(records.count, 0u);
  return Burned(area, records, records.count / EFUSE_BYTES_PER_ACCESS);
}

// Every field away from the chip's default; manufacturer and product long
// enough to go out as two records each.
EFUSE_SETTINGS AllFieldsSet() {
  EFUSE_SETTINGS s;
  s.mac = "02AB00000002";
  s.manu = "Maker0123456789A";
  s.pros = "Prod-0123456789ABCDEFGHI";
  s.vid = "1234";
  s.pid = "5678";
  s.led = "0102";
  s.bspi = 1;
  return s;
}

// Another product's settings, every field away from the default too.
EFUSE_SETTINGS OtherProduct() {
  EFUSE_SETTINGS s;
  s.mac = "02CD00000010";
  s.manu = "OldMaker";
  s.pros = "OldProduct";
  s.vid = "1111";
  s.pid = "2222";
  s.led = "3344";
  s.bspi = 1;
  return s;
}

EFUSE_SETTINGS DefaultsWithMac(const std::string& mac) {
  EFUSE_SETTINGS s = DefaultSettings();
  s.mac = mac;
  return s;
}

struct KillCase {
  const char* name;
  std::function<EfuseArea()> before;
  std::function<EFUSE_SETTINGS()> settings;
  uint32_t units;       // write requests of the whole burn
  State beforeState;    // the judgement of the area before the burn
  // Cut points (0 < k < units) judged Whole. Each is a stop inside the MAC
  // record's data with nothing else due: the written part reads as an
  // address the chip may well hold, and the plan runs with the board's own
  // address, so the area is indistinguishable from a whole one.
  std::set<uint32_t> judgedWhole;
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

class KillMatrix : public ::testing::TestWithParam<KillCase> {};

// A burn stopped after every one of its write requests: before the first
// the area is as it was, after the last it is whole, and in between it is
// partial except at the listed cut points.
TEST_P(KillMatrix, JudgesEveryCutPoint) {
  const KillCase& c = GetParam();
  const EfuseArea before = c.before();
  const EFUSE_SETTINGS settings = c.settings();
  const EFUSE_RECORDS records = BuildEfuseRecords(before, settings);
  ASSERT_EQ(records.count, c.units * EFUSE_BYTES_PER_ACCESS);

  std::set<uint32_t> judgedWhole;
  for (uint32_t k = 0; k <= c.units; ++k) {
    SCOPED_TRACE("cut after " + std::to_string(k) + " of " + std::to_string(c.units) + " requests");
    const AreaCompleteness got = JudgeEfuseArea(Burned(before, records, k), settings);
    if (k == 0) {
      EXPECT_EQ(got.state, c.beforeState) << StateName(got.state);
    } else if (k == c.units) {
      EXPECT_EQ(got.state, State::Whole) << StateName(got.state) << ": " << got.missing;
    } else if (got.state == State::Whole) {
      judgedWhole.insert(k);
    } else {
      EXPECT_EQ(got.state, State::Partial) << StateName(got.state);
      EXPECT_FALSE(got.missing.empty());
    }
  }
  EXPECT_EQ(judgedWhole, c.judgedWhole);
}

// Wherever the address survived the stop, the finishing records make the
// board whole with that address.
TEST_P(KillMatrix, FinishCompletesEveryPartialCutWithItsOwnAddress) {
  const KillCase& c = GetParam();
  const EfuseArea before = c.before();
  const EFUSE_SETTINGS settings = c.settings();
  const EFUSE_RECORDS records = BuildEfuseRecords(before, settings);
  for (uint32_t k = 1; k < c.units; ++k) {
    SCOPED_TRACE("cut after " + std::to_string(k) + " requests");
    const EfuseArea cut = Burned(before, records, k);
    const AreaCompleteness judged = JudgeEfuseArea(cut, settings);
    const EFUSE_RECORDS finish = FinishRecords(cut, settings);
    if (judged.state != State::Partial || judged.missing == "the MAC record is cut short") {
      EXPECT_EQ(finish.count, 0u);
      continue;
    }
    ASSERT_NE(finish.count, 0u) << judged.missing;
    const EfuseArea finished = Burned(cut, finish, finish.count / EFUSE_BYTES_PER_ACCESS);
    EXPECT_EQ(JudgeEfuseArea(finished, settings).state, State::Whole);
    EXPECT_EQ(DecodeEfuseConfig(finished).mac, DecodeEfuseConfig(cut).mac);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Burns, KillMatrix,
    ::testing::Values(
        // 25 C0 00 02 | AB 00 00 00 | 01 FF FF FF: stops after 1 and 2 leave
        // 02FFFFFFFFFF and 02AB000000FF.
        KillCase{"DefaultsExceptMac", BlankArea, [] { return DefaultsWithMac("02AB00000001"); }, 3,
                 State::Erased, {1, 2}},
        KillCase{"MacWithLeadingZeroAndSpi", BlankArea,
                 [] {
                   EFUSE_SETTINGS s = DefaultsWithMac("0011223344AB");
                   s.bspi = 1;
                   return s;
                 },
                 3, State::Erased, {}},
        KillCase{"AllFieldsSet", BlankArea, AllFieldsSet, 31, State::Erased, {}},
        // From offset 4: 00 25 C0 00 | 02 AB 00 00 | 00 01 FF FF. A stop
        // after 1 leaves the MAC without data; after 2, 02AB0000FFFF.
        KillCase{"OddUsedLengthDefaultsExceptMac", [] { return AreaUsedTo(5); },
                 [] { return DefaultsWithMac("02AB00000001"); }, 3, State::Erased, {2}},
        KillCase{"OddUsedLengthLedAndSpi", [] { return AreaUsedTo(5); },
                 [] {
                   EFUSE_SETTINGS s = DefaultsWithMac("02AB00000003");
                   s.led = "0102";
                   s.bspi = 1;
                   return s;
                 },
                 5, State::Erased, {}},
        KillCase{"AllFieldsSetOddUsedLength", [] { return AreaUsedTo(7); }, AllFieldsSet, 31,
                 State::Erased, {}},
        // A reburn over another product's whole configuration; before it
        // the board is whole with that configuration.
        KillCase{"OverAnEarlierBurn", [] { return BurnedWhole(BlankArea(), OtherProduct()); },
                 [] {
                   EFUSE_SETTINGS s = AllFieldsSet();
                   s.manu = "NewMaker";
                   s.pros = "NewProduct";
                   return s;
                 },
                 17, State::Whole, {}}));

struct AreaCase {
  const char* name;
  std::function<EfuseArea()> area;
  std::function<EFUSE_SETTINGS()> current;
  State state;
  std::string missing;  // for Partial
};

void PrintTo(const AreaCase& c, std::ostream* os) { *os << c.name; }

class Judgement : public ::testing::TestWithParam<AreaCase> {};

TEST_P(Judgement, OfTheArea) {
  const AreaCase& c = GetParam();
  const AreaCompleteness got = JudgeEfuseArea(c.area(), c.current());
  EXPECT_EQ(got.state, c.state) << StateName(got.state) << ": " << got.missing;
  EXPECT_EQ(got.missing, c.missing);
}

// The records of `settings` on a blank area up to (not including) the
// first record for `stop`'s target, as written by hand.
EfuseArea RecordsBefore(const EFUSE_SETTINGS& settings, uint8_t stopHeader1, uint8_t stopHeader2) {
  const EFUSE_RECORDS records = BuildEfuseRecords(BlankArea(), settings);
  EfuseArea area = BlankArea();
  for (uint32_t i = 0; i + 2 < records.count; ++i) {
    if (records.bytes[i + 1] == stopHeader1 && records.bytes[i + 2] == stopHeader2) break;
    area[i] = records.bytes[i];
  }
  return area;
}

INSTANTIATE_TEST_SUITE_P(
    Areas, Judgement,
    ::testing::Values(
        AreaCase{"BlankIsErased", BlankArea, AllFieldsSet, State::Erased, ""},
        AreaCase{"RecordsWithoutAMacAreErased", [] { return AreaWith({0x20, 0xE8, 0x22, 0x08}); },
                 AllFieldsSet, State::Erased, ""},
        AreaCase{"OtherNonDefaultSettingsAreWhole", [] { return BurnedWhole(BlankArea(), OtherProduct()); },
                 AllFieldsSet, State::Whole, ""},
        AreaCase{"MacEndingInFFIsNotCut",
                 [] { return BurnedWhole(BlankArea(), DefaultsWithMac("02AB000000FF")); },
                 [] { return DefaultsWithMac("02AB00000100"); }, State::Whole, ""},
        // The stop of the report: MAC and string records, nothing after.
        AreaCase{"MacAndStringsWithoutIdsLedAndSpi",
                 [] { return RecordsBefore(AllFieldsSet(), 0xC0, 0x50); }, AllFieldsSet, State::Partial,
                 "the VID/PID, LED and SPI records are missing"},
        AreaCase{"ManufacturerFirstPieceOnlyEvenWithOtherSettings",
                 [] { return RecordsBefore(AllFieldsSet(), 0xC0, 0xDE); }, OtherProduct, State::Partial,
                 "the manufacturer record is cut short, and the product, VID/PID, LED and SPI records are "
                 "missing"},
        // PID FFFF is never burned: the VID/PID data stops short whatever
        // the settings, though the manufacturer shows other ones.
        AreaCase{"IdsCutShortEvenWithOtherSettings",
                 [] {
                   return AreaWith({0x25, 0xC0, 0x00, 0x02, 0xCD, 0, 0, 0, 0x10, 0x43, 0xC0, 0x50, 0x11, 0x11});
                 },
                 AllFieldsSet, State::Partial,
                 "the VID/PID record is cut short, and the LED and SPI records are missing"},
        AreaCase{"LedDataReadingErasedAgainstTheSettings",
                 [] {
                   EfuseArea a = AreaWith({0x25, 0xC0, 0x00, 0x02, 0xAB, 0, 0, 0, 1, 0x21, 0xDD, 0x90, 0x01});
                   return a;
                 },
                 [] {
                   EFUSE_SETTINGS s = DefaultsWithMac("02AB00000001");
                   s.led = "0102";
                   return s;
                 },
                 State::Partial, "the LED record is cut short"},
        AreaCase{"LedReadingAsBurnedWithTheSettingsIsWhole",
                 [] { return AreaWith({0x25, 0xC0, 0x00, 0x02, 0xAB, 0, 0, 0, 1, 0x21, 0xDD, 0x90, 0x01}); },
                 [] {
                   EFUSE_SETTINGS s = DefaultsWithMac("02AB00000001");
                   s.led = "01FF";
                   return s;
                 },
                 State::Whole, ""},
        AreaCase{"BytesBehindTheEndOfTheRecords",
                 [] {
                   EfuseArea a = AreaWith({0x25, 0xC0, 0x00, 0x02, 0xAB, 0, 0, 0, 1});
                   a[20] = 0x00;
                   return a;
                 },
                 [] {
                   EFUSE_SETTINGS s = DefaultsWithMac("02AB00000001");
                   s.bspi = 1;
                   return s;
                 },
                 State::Partial, "bytes stand behind the end of the records at offset 9"}));

TEST(FinishRecords, WritesTheMissingRecordsWithTheBoardsOwnAddress) {
  const EfuseArea area = RecordsBefore(AllFieldsSet(), 0xC0, 0x50);
  EFUSE_SETTINGS next = AllFieldsSet();
  next.mac = "02AB00000099";
  const EFUSE_RECORDS finish = FinishRecords(area, next);
  ASSERT_NE(finish.count, 0u);
  const std::vector<uint8_t> written(finish.bytes.begin(), finish.bytes.begin() + finish.count);
  // The used length is odd: the product record's last byte goes first again.
  EXPECT_EQ(written, (std::vector<uint8_t>{0x00, 0x43, 0xC0, 0x50, 0x34, 0x12, 0x78, 0x56, 0x21, 0xDD,
                                           0x90, 0x01, 0x02, 0x20, 0xE8, 0x22, 0x08, 0xFF, 0xFF, 0xFF}));
  const EfuseArea finished = Burned(area, finish, finish.count / EFUSE_BYTES_PER_ACCESS);
  EXPECT_EQ(JudgeEfuseArea(finished, next).state, State::Whole);
  EXPECT_EQ(DecodeEfuseConfig(finished).mac, (std::array<uint8_t, 6>{0x02, 0xAB, 0, 0, 0, 0x02}));
}

struct NoFinishCase {
  const char* name;
  std::function<EfuseArea()> area;
};

void PrintTo(const NoFinishCase& c, std::ostream* os) { *os << c.name; }

class NoFinish : public ::testing::TestWithParam<NoFinishCase> {};

TEST_P(NoFinish, WritesNothing) {
  const EFUSE_SETTINGS settings = AllFieldsSet();
  EXPECT_EQ(FinishRecords(GetParam().area(), settings).count, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Areas, NoFinish,
    ::testing::Values(
        NoFinishCase{"Erased", BlankArea},
        NoFinishCase{"Whole", [] { return BurnedWhole(BlankArea(), AllFieldsSet()); }},
        NoFinishCase{"WholeWithOtherSettings", [] { return BurnedWhole(BlankArea(), OtherProduct()); }},
        NoFinishCase{"AddressCutShort", [] { return AreaWith({0x25, 0xC0, 0x00}); }},
        // The LED data would have to set bits a stray byte has cleared; the
        // stray byte lies behind the end marker, so the records stay as they are.
        NoFinishCase{"BitWouldGoBackToOne",
                     [] {
                       EfuseArea a = RecordsBefore(AllFieldsSet(), 0xDD, 0x90);
                       const uint32_t used = static_cast<uint32_t>(DecodeEfuseConfig(a).usedLength);
                       a[used + 3] = 0x00;
                       return a;
                     }},
        // MAC record, then filler up to where the rest no longer fits.
        NoFinishCase{"NoRoom", [] {
                       EfuseArea a = AreaUsedTo(150);
                       Put(a, 150, {0x25, 0xC0, 0x00, 0x02, 0xAB, 0, 0, 0, 2});
                       return a;
                     }}));

}  // namespace
}  // namespace kd5510
