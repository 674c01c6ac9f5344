/*
 * Checks how a bulk-in transfer is split into receive records and how the listed frames are copied
 * out. A builder lays out records of a 24-byte header, the frame and padding to 8 bytes; the walk
 * then lists frames as offset and length, in batches, and the copy step turns each into the bytes
 * to deliver. The walk object carries position, end reason and drop count from one call to the
 * next, so it is begun once and called until it returns 0. A table covers the edge cases, and
 * seeded random transfers cover valid and garbage input.
 */
#include "driver/framing/receive_records.h"

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace kd5510 {
namespace {

using Bytes = std::vector<uint8_t>;

// A frame as the chip receives it, check sequence included: L bytes of a
// pattern that differs per seed, with an IPv4 type field when it fits.
Bytes PlainFrame(size_t length, uint8_t seed) {
  Bytes frame(length);
  for (size_t i = 0; i < length; ++i) frame[i] = static_cast<uint8_t>(seed + i * 7);
  // Both type bytes must fit: a 13-byte frame ends after the first of them and keeps the plain
  // pattern.
  if (length > 13) {
    frame[12] = 0x08;
    frame[13] = 0x00;
  }
  return frame;
}

// An 802.1Q-tagged frame; the priority bits are set so that only the low
// 12 bits may count as the VLAN.
Bytes TaggedFrame(size_t length, uint16_t vlan, uint8_t seed) {
  // Needs at least 14 bytes, since the two tag type bytes are written without a check. The VLAN
  // bytes are written only where they fit, which lets a test cut a frame off inside its tag.
  Bytes frame = PlainFrame(length, seed);
  frame[12] = 0x81;
  frame[13] = 0x00;
  // VLAN 4095 gives the bytes AF FF and VLAN 5 gives A0 05; without a 12-bit mask the reader would
  // see 0xA005 instead of 5.
  if (length > 14) frame[14] = static_cast<uint8_t>(0xA0 | (vlan >> 8));
  if (length > 15) frame[15] = static_cast<uint8_t>(vlan);
  return frame;
}

// The bytes the driver should deliver for a frame.
Bytes WithoutFcs(const Bytes& frame) { return Bytes(frame.begin(), frame.end() - 4); }
// Keeps the 12 address bytes, skips the 4 tag bytes and drops the last 4. The frame must have 20
// bytes or more, or the second range would end before it begins; at 20 that range is empty.
Bytes WithoutTagAndFcs(const Bytes& frame) {
  Bytes out(frame.begin(), frame.begin() + 12);
  out.insert(out.end(), frame.begin() + 16, frame.end() - 4);
  return out;
}

// Builds a bulk-in transfer as the chip lays it out. Header bytes 2-23 and
// the padding carry junk the driver must not care about.
class Transfer {
 public:
  // The length sits in the low eleven bits, so frames up to 2047 bytes leave the flag bits to
  // extraBits: 64 with 0x8000 gives the word 0x8040.
  Transfer& Record(const Bytes& frame, uint16_t extraBits = 0) {
    return RecordWithWord(static_cast<uint16_t>(frame.size() | extraBits), frame);
  }
  // Takes the length word apart from the frame, so a test can announce a length that the bytes do
  // not match. The word goes in low byte first, and with the 22 junk bytes makes the 24-byte
  // header. A 64-byte frame fills 88 bytes with no padding; a 60-byte one takes 84 and gets 4
  // more.
  Transfer& RecordWithWord(uint16_t word, const Bytes& frame) {
    bytes_.push_back(static_cast<uint8_t>(word));
    bytes_.push_back(static_cast<uint8_t>(word >> 8));
    bytes_.insert(bytes_.end(), 22, 0xEE);
    bytes_.insert(bytes_.end(), frame.begin(), frame.end());
    while (bytes_.size() % 8 != 0) bytes_.push_back(0xAA);
    return *this;
  }
  Transfer& Raw(const Bytes& raw) {
    bytes_.insert(bytes_.end(), raw.begin(), raw.end());
    return *this;
  }
  // Shortens what was built, so it has to come after the records it is meant to cut.
  Transfer& CutTo(size_t size) {
    bytes_.resize(size);
    return *this;
  }
  size_t Size() const { return bytes_.size(); }
  // Exactly sized, so the address sanitizer sees any read past the end.
  Bytes Build() const { return Bytes(bytes_.begin(), bytes_.end()); }

 private:
  Bytes bytes_;
};

struct WalkOutcome {
  std::vector<RECEIVE_FRAME> frames;
  std::vector<Bytes> delivered;
  ReceiveWalkEnd end = ReceiveWalkEnd::None;
  size_t dropped = 0;
};

// Walks a whole transfer in batches of at most capacity frames, which must be 1 or more for any to
// be handed out. Copying can wait until the walk is over, because a listed frame is an offset into
// the transfer, and that does not change meanwhile.
WalkOutcome WalkAll(const Bytes& transfer, uint32_t vlanId, size_t capacity = 512) {
  WalkOutcome out;
  RECEIVE_WALK walk;
  BeginReceiveWalk(&walk, transfer.data(), transfer.size(), vlanId);
  std::vector<RECEIVE_FRAME> batch(capacity);
  size_t count;
  while ((count = WalkReceiveRecords(&walk, batch.data(), batch.size())) > 0) {
    out.frames.insert(out.frames.end(), batch.begin(), batch.begin() + count);
  }
  // The copy goes into a full-size buffer, which is then cut to the frame's length so that it
  // compares equal to the expected bytes.
  for (const RECEIVE_FRAME& frame : out.frames) {
    Bytes buffer(RECEIVE_FRAME_BUFFER_SIZE);
    EXPECT_TRUE(CopyReceiveFrame(transfer.data(), transfer.size(), frame, buffer.data(), buffer.size()));
    buffer.resize(frame.Length);
    out.delivered.push_back(buffer);
  }
  // Read only after the call that returned 0: with a small capacity, earlier calls stop because
  // the batch is full and not because the records ended.
  out.end = walk.End;
  out.dropped = walk.FramesDropped;
  return out;
}

// One transfer with the frames, end reason and drop count it should give. The count covers frames
// refused for their VLAN; records lost because the walk ended early are not in it.
struct WalkCase {
  std::string name;
  Bytes transfer;
  uint32_t vlanId;
  std::vector<Bytes> delivered;
  ReceiveWalkEnd end;
  size_t dropped;
};

std::vector<WalkCase> WalkCases() {
  std::vector<WalkCase> cases;
  const Bytes f64 = PlainFrame(64, 1), f70 = PlainFrame(70, 2), f61 = PlainFrame(61, 3);
  const Bytes f100 = PlainFrame(100, 4), f60 = PlainFrame(60, 5);

  cases.push_back({"EmptyTransfer", {}, VLAN_ID_OFF, {}, ReceiveWalkEnd::EndOfData, 0});
  cases.push_back({"FirstWordZero", Transfer().RecordWithWord(0, f64).Build(), VLAN_ID_OFF, {},
                   ReceiveWalkEnd::ZeroLength, 0});
  // The word 0x4040 would announce a plausible 64 bytes, but 23 bytes are one short of a header,
  // so it must not be acted on. This counts as the end of the data, not as a truncated record.
  cases.push_back({"ShorterThanAHeader", Transfer().Raw(Bytes(23, 0x40)).Build(), VLAN_ID_OFF, {},
                   ReceiveWalkEnd::EndOfData, 0});
  cases.push_back({"ZeroWordEndsTheRecords",
                   Transfer().Record(f64).RecordWithWord(0, f70).Record(f100).Build(), VLAN_ID_OFF,
                   {WithoutFcs(f64)}, ReceiveWalkEnd::ZeroLength, 0});
  // 64 with 0x7800 reads 0x7840; the low eleven bits still give 64.
  cases.push_back({"UnusedLengthBitsIgnored",
                   Transfer().Record(f64, 0x7800).Record(f70, 0x0800).Build(), VLAN_ID_OFF,
                   {WithoutFcs(f64), WithoutFcs(f70)}, ReceiveWalkEnd::EndOfData, 0});
  // The intact fourth record is lost as well: an error flag ends the walk instead of skipping one
  // record.
  cases.push_back({"ErrorFlagOnThirdRecord",
                   Transfer().Record(f64).Record(f70).Record(f61, 0x8000).Record(f100).Build(),
                   VLAN_ID_OFF, {WithoutFcs(f64), WithoutFcs(f70)}, ReceiveWalkEnd::ErrorFlag, 0});

  // 1522 bytes is the largest Ethernet frame with an 802.1Q tag, check sequence included, so the
  // limit is tested on both sides.
  const Bytes f1522 = PlainFrame(1522, 6), f1523 = PlainFrame(1523, 7);
  cases.push_back({"Length1522Taken", Transfer().Record(f1522).Record(f60).Build(), VLAN_ID_OFF,
                   {WithoutFcs(f1522), WithoutFcs(f60)}, ReceiveWalkEnd::EndOfData, 0});
  cases.push_back({"Length1523EndsTheWalk",
                   Transfer().Record(f60).Record(f1523).Record(f64).Build(), VLAN_ID_OFF,
                   {WithoutFcs(f60)}, ReceiveWalkEnd::FrameTooLong, 0});
  // Eleven length bits reach 2047; the walk must stop there too.
  cases.push_back({"Length2047EndsTheWalk", Transfer().Record(PlainFrame(2047, 8)).Build(),
                   VLAN_ID_OFF, {}, ReceiveWalkEnd::FrameTooLong, 0});

  // 64 + 24 is a multiple of 8; 60 + 24 is not, so its padding would run
  // past the end: the record still ends exactly at the last byte.
  cases.push_back({"LastRecordEndsAtTheLastByte",
                   Transfer().Record(f64).Record(f60).CutTo(88 + 84).Build(), VLAN_ID_OFF,
                   {WithoutFcs(f64), WithoutFcs(f60)}, ReceiveWalkEnd::EndOfData, 0});
  // The second header is whole, but only 50 of its 100 frame bytes are there. None of them is
  // delivered.
  cases.push_back({"CutInTheMiddleOfAFrame",
                   Transfer().Record(f64).Record(f100).CutTo(88 + 24 + 50).Build(), VLAN_ID_OFF,
                   {WithoutFcs(f64)}, ReceiveWalkEnd::RecordTruncated, 0});
  cases.push_back({"CutOneByteShort",
                   Transfer().Record(f64).Record(f60).CutTo(88 + 83).Build(), VLAN_ID_OFF,
                   {WithoutFcs(f64)}, ReceiveWalkEnd::RecordTruncated, 0});
  // Only 10 bytes of the second header remain. As with a lone partial header, that is the end of
  // the data.
  cases.push_back({"CutInsideTheNextHeader",
                   Transfer().Record(f64).Record(f60).CutTo(88 + 10).Build(), VLAN_ID_OFF,
                   {WithoutFcs(f64)}, ReceiveWalkEnd::EndOfData, 0});

  // Three bytes cannot even hold the check sequence; taking 4 off such a length would wrap below
  // zero.
  cases.push_back({"LengthBelowFourEndsTheWalk",
                   Transfer().Record(f64).Record(PlainFrame(3, 9)).Record(f60).Build(), VLAN_ID_OFF,
                   {WithoutFcs(f64)}, ReceiveWalkEnd::FrameTooShort, 0});
  // 4 - 4 leaves a frame of length 0, which is still listed, and the walk goes on to the record
  // after it.
  cases.push_back({"LengthFourGivesAnEmptyFrame",
                   Transfer().Record(PlainFrame(4, 9)).Record(f60).Build(), VLAN_ID_OFF,
                   {Bytes{}, WithoutFcs(f60)}, ReceiveWalkEnd::EndOfData, 0});

  // VLAN handling off: a tag is just bytes of the frame.
  const Bytes tag5 = TaggedFrame(68, 5, 10), tag0 = TaggedFrame(72, 0, 11), tag7 = TaggedFrame(80, 7, 12);
  const Bytes tag9 = TaggedFrame(90, 9, 13);
  cases.push_back({"VlanOffKeepsTheTag", Transfer().Record(tag5).Record(tag7).Build(), VLAN_ID_OFF,
                   {WithoutFcs(tag5), WithoutFcs(tag7)}, ReceiveWalkEnd::EndOfData, 0});
  // VLAN 5 matches and loses its tag, VLAN 0 is let through and loses it too, VLAN 7 is dropped
  // and counted, and the untagged frame passes unchanged.
  cases.push_back({"Vlan5",
                   Transfer().Record(tag5).Record(tag0).Record(tag7).Record(f60).Build(), 5,
                   {WithoutTagAndFcs(tag5), WithoutTagAndFcs(tag0), WithoutFcs(f60)},
                   ReceiveWalkEnd::EndOfData, 1});
  // VLAN 0 is a real setting here, not another way of turning the handling off: tags 5 and 9 are
  // dropped, and untagged frames still pass.
  cases.push_back({"Vlan0DropsEveryNonZeroVlan",
                   Transfer().Record(tag5).Record(tag9).Record(tag0).Record(f64).Build(), 0,
                   {WithoutTagAndFcs(tag0), WithoutFcs(f64)}, ReceiveWalkEnd::EndOfData, 2});
  cases.push_back({"Vlan4095", Transfer().Record(TaggedFrame(64, 4095, 14)).Build(), 4095,
                   {WithoutTagAndFcs(TaggedFrame(64, 4095, 14))}, ReceiveWalkEnd::EndOfData, 0});

  // Too short for the addresses, the tag and the check sequence: the walk
  // ends rather than read a tag beyond the record.
  const Bytes tag18 = TaggedFrame(18, 5, 15), tag15 = TaggedFrame(15, 5, 16);
  // 12 address bytes, 4 of tag and 4 of check sequence make 20, the shortest tagged frame that can
  // be taken apart. It delivers just the 12 address bytes.
  const Bytes tag20 = TaggedFrame(20, 5, 17);
  cases.push_back({"TaggedBelow20EndsTheWalk",
                   Transfer().Record(f60).Record(tag18).Record(f64).Build(), 5,
                   {WithoutFcs(f60)}, ReceiveWalkEnd::TaggedFrameTooShort, 0});
  cases.push_back({"TaggedLength15EndsTheWalk", Transfer().Record(tag15).Build(), 5, {},
                   ReceiveWalkEnd::TaggedFrameTooShort, 0});
  cases.push_back({"TaggedLength20GivesTheAddresses", Transfer().Record(tag20).Build(), 5,
                   {WithoutTagAndFcs(tag20)}, ReceiveWalkEnd::EndOfData, 0});
  // The length that ended the walk above is acceptable when no tag has to be removed: 18 - 4
  // leaves 14 bytes.
  cases.push_back({"ShortTaggedWithVlanOffIsPlain", Transfer().Record(tag18).Build(), VLAN_ID_OFF,
                   {WithoutFcs(tag18)}, ReceiveWalkEnd::EndOfData, 0});
  // L 13 ends inside the type field, so there is no tag to look for, even
  // though the byte after the frame would complete one.
  Bytes f14 = PlainFrame(14, 18);
  // The length word says 13, so the second tag type byte lies just outside the frame. Delivered
  // are 13 - 4 = 9 bytes.
  f14[12] = 0x81;
  f14[13] = 0x00;
  cases.push_back({"FrameEndingInsideTheTypeIsPlain", Transfer().RecordWithWord(13, f14).Build(), 5,
                   {Bytes(f14.begin(), f14.begin() + 9)}, ReceiveWalkEnd::EndOfData, 0});
  return cases;
}

// GoogleTest finds this by argument type and prints the case's name in place of a dump of the
// structure.
void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

class ReceiveWalkTable : public ::testing::TestWithParam<WalkCase> {};

TEST_P(ReceiveWalkTable, DeliversTheExpectedFrames) {
  const WalkCase& c = GetParam();
  // A small capacity makes every case resume the walk as well.
  for (size_t capacity : {size_t{512}, size_t{1}}) {
    SCOPED_TRACE(capacity);
    const WalkOutcome out = WalkAll(c.transfer, c.vlanId, capacity);
    EXPECT_EQ(out.delivered, c.delivered);
    EXPECT_EQ(out.end, c.end);
    EXPECT_EQ(out.dropped, c.dropped);
  }
}

// The case name becomes part of the test name, so names in the table must be unique and made of
// letters and digits only.
INSTANTIATE_TEST_SUITE_P(Records, ReceiveWalkTable, ::testing::ValuesIn(WalkCases()),
                         [](const auto& info) { return info.param.name; });

TEST(ReceiveWalk, Length64IsFollowedByTheNextRecord88BytesOn) {
  const Transfer t = Transfer().Record(PlainFrame(64, 1)).Record(PlainFrame(61, 2)).Record(PlainFrame(60, 3));
  const WalkOutcome out = WalkAll(t.Build(), VLAN_ID_OFF);
  ASSERT_EQ(out.frames.size(), 3u);
  // The offset points at the frame itself, past the 24 header bytes; the length is already without
  // the check sequence, 64 - 4.
  EXPECT_EQ(out.frames[0].Offset, 24u);
  EXPECT_EQ(out.frames[0].Length, 60u);
  // Next record 88 bytes after the first; the 61-byte frame is followed by
  // 3 bytes of padding, so the third record starts at 88 + 24 + 61 + 3.
  EXPECT_EQ(out.frames[1].Offset, 88u + 24u);
  EXPECT_EQ(out.frames[1].Length, 57u);
  EXPECT_EQ(out.frames[2].Offset, 88u + 88u + 24u);
}

TEST(ReceiveWalk, TwentyFiveRecordsComeOutInBatchesOfTen) {
  Transfer t;
  std::vector<Bytes> expected;
  for (int i = 0; i < 25; ++i) {
    // Lengths run from 64 to 568 in steps of 21, which varies the padding from record to record.
    const Bytes frame = PlainFrame(64 + static_cast<size_t>(i) * 21, static_cast<uint8_t>(i));
    t.Record(frame);
    expected.push_back(WithoutFcs(frame));
  }
  ASSERT_LE(t.Size(), RECEIVE_TRANSFER_SIZE);
  const Bytes transfer = t.Build();

  RECEIVE_WALK walk;
  BeginReceiveWalk(&walk, transfer.data(), transfer.size(), VLAN_ID_OFF);
  RECEIVE_FRAME batch[10];
  std::vector<size_t> batchSizes;
  std::vector<Bytes> delivered;
  size_t count;
  // The same array is filled again by the next call, so each batch is copied out before the walk
  // goes on.
  while ((count = WalkReceiveRecords(&walk, batch, 10)) > 0) {
    batchSizes.push_back(count);
    for (size_t i = 0; i < count; ++i) {
      Bytes buffer(RECEIVE_FRAME_BUFFER_SIZE);
      ASSERT_TRUE(CopyReceiveFrame(transfer.data(), transfer.size(), batch[i], buffer.data(), buffer.size()));
      buffer.resize(batch[i].Length);
      delivered.push_back(buffer);
    }
  }
  EXPECT_EQ(batchSizes, (std::vector<size_t>{10, 10, 5}));
  EXPECT_EQ(delivered, expected);
  EXPECT_EQ(walk.End, ReceiveWalkEnd::EndOfData);
  // Calling again after the end is allowed and keeps returning 0.
  EXPECT_EQ(WalkReceiveRecords(&walk, batch, 10), 0u);
}

// The size of 4096 is claimed on purpose: with no data pointer the walk must treat the transfer as
// empty whatever the size says.
TEST(ReceiveWalk, NullTransferWalksNothing) {
  RECEIVE_WALK walk;
  BeginReceiveWalk(&walk, nullptr, 4096, VLAN_ID_OFF);
  RECEIVE_FRAME frame;
  EXPECT_EQ(WalkReceiveRecords(&walk, &frame, 1), 0u);
  EXPECT_EQ(walk.End, ReceiveWalkEnd::EndOfData);
}

TEST(ReceiveFrameCopy, RefusesWhatDoesNotFit) {
  const Bytes frame = TaggedFrame(100, 5, 3);
  // 24 + 100 bytes are padded to 128, the transfer size that the figures below are measured
  // against.
  const Bytes transfer = Transfer().Record(frame).Build();
  Bytes buffer(RECEIVE_FRAME_BUFFER_SIZE, 0x55);
  const Bytes untouched = buffer;

  // Too small a buffer, then frames that claim bytes beyond the transfer.
  EXPECT_FALSE(CopyReceiveFrame(transfer.data(), transfer.size(), RECEIVE_FRAME{24, 96, false}, buffer.data(), 95));
  EXPECT_FALSE(CopyReceiveFrame(transfer.data(), transfer.size(), RECEIVE_FRAME{24, transfer.size(), false},
                                buffer.data(), buffer.size()));
  // The length becomes 101. 24 + 101 would fit in 128, but the 4 tag bytes to be skipped bring it
  // to 129, one too many.
  EXPECT_FALSE(CopyReceiveFrame(transfer.data(), transfer.size(), RECEIVE_FRAME{24, transfer.size() - 24 - 3, true},
                                buffer.data(), buffer.size()));
  // Even a frame of no bytes is refused when its offset lies beyond the end.
  EXPECT_FALSE(CopyReceiveFrame(transfer.data(), transfer.size(), RECEIVE_FRAME{transfer.size() + 1, 0, false},
                                buffer.data(), buffer.size()));
  // A frame with its tag removed has at least the 12 address bytes that stood before the tag, so
  // 11 is impossible.
  EXPECT_FALSE(CopyReceiveFrame(transfer.data(), transfer.size(), RECEIVE_FRAME{24, 11, true}, buffer.data(),
                                buffer.size()));
  // A refused copy must not write part of the frame first.
  EXPECT_EQ(buffer, untouched);

  // 100 less tag and check sequence is 92, and a buffer of exactly that size is enough.
  ASSERT_TRUE(CopyReceiveFrame(transfer.data(), transfer.size(), RECEIVE_FRAME{24, 92, true}, buffer.data(), 92));
  buffer.resize(92);
  EXPECT_EQ(buffer, WithoutTagAndFcs(frame));
}

// Valid records of random sizes and VLANs, laid out by the test's own
// builder, come back byte for byte.
TEST(ReceiveWalk, RandomValidTransfersRoundTrip) {
  // A fixed seed repeats the same transfers on each run, so a failing round number can be
  // reproduced.
  std::mt19937 rng(5510);
  for (int round = 0; round < 300; ++round) {
    const uint32_t vlanId = (round % 3 == 0) ? VLAN_ID_OFF : static_cast<uint32_t>(rng() % 8);
    Transfer t;
    std::vector<Bytes> expected;
    size_t dropped = 0;
    for (;;) {
      // Gives 20 up to and including the maximum; anything shorter could make a tagged frame end
      // the walk early.
      const size_t length = 20 + rng() % (RECEIVE_MAX_FRAME_LENGTH - 19);
      if (t.Size() + 24 + length > RECEIVE_TRANSFER_SIZE) break;
      const bool tagged = rng() % 2 == 0;
      const uint16_t vlan = static_cast<uint16_t>(rng() % 8);
      const Bytes frame = tagged ? TaggedFrame(length, vlan, static_cast<uint8_t>(rng()))
                                 : PlainFrame(length, static_cast<uint8_t>(rng()));
      t.Record(frame);
      // Restates the VLAN rules apart from the driver: untagged frames pass as they are, as do
      // tagged ones when the setting is above the VLAN range.
      if (!tagged || vlanId > VLAN_ID_MAX) {
        expected.push_back(WithoutFcs(frame));
      } else if (vlan == 0 || vlan == vlanId) {
        expected.push_back(WithoutTagAndFcs(frame));
      } else {
        ++dropped;
      }
    }
    const WalkOutcome out = WalkAll(t.Build(), vlanId, 1 + rng() % 12);
    ASSERT_EQ(out.delivered, expected) << "round " << round;
    ASSERT_EQ(out.dropped, dropped);
    ASSERT_EQ(out.end, ReceiveWalkEnd::EndOfData);
  }
}

// Whatever the chip sends, every frame listed lies inside the transfer and
// fits a frame buffer; the sanitizers watch the reads.
TEST(ReceiveWalk, HostileTransfersStayInBounds) {
  std::mt19937 rng(1522);
  for (int round = 0; round < 3000; ++round) {
    // From 0 to 2047 bytes, so empty transfers and ones shorter than a header occur too.
    Bytes transfer(rng() % 2048);
    for (uint8_t& b : transfer) b = static_cast<uint8_t>(rng());
    // Plausible length words now and then, so walks get past the first record.
    for (size_t at = 0; at + 1 < transfer.size(); at += 8 * (1 + rng() % 8)) {
      // Lengths 0 to 95, with the error flag in about one word of 16. They are placed at multiples
      // of 8, where records can start.
      const uint16_t word = static_cast<uint16_t>(rng() % 96 | (rng() % 16 == 0 ? 0x8000 : 0));
      transfer[at] = static_cast<uint8_t>(word);
      transfer[at + 1] = static_cast<uint8_t>(word >> 8);
    }
    // Reaches 4099, so settings just above the 12-bit VLAN range are tried as well.
    const uint32_t vlanId = static_cast<uint32_t>(rng() % 4100);
    const WalkOutcome out = WalkAll(transfer, vlanId, 1 + rng() % 10);
    ASSERT_NE(out.end, ReceiveWalkEnd::None);
    for (const RECEIVE_FRAME& frame : out.frames) {
      ASSERT_LE(frame.Length, RECEIVE_FRAME_BUFFER_SIZE);
      // A removed tag is not part of the length but still lies in the transfer, so its 4 bytes
      // count towards the bound.
      ASSERT_LE(frame.Offset + frame.Length + (frame.TagStripped ? 4u : 0u), transfer.size());
      // Records start at multiples of 8 and the header is 24 bytes, so a frame's offset is a
      // multiple of 8 too.
      ASSERT_EQ(frame.Offset % 8, 0u);
    }
  }
}

}  // namespace
}  // namespace kd5510
