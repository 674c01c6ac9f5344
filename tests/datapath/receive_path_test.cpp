// The receive path against the chip model: bulk-in transfers the chip hands
// over exactly as a test built them, walked, indicated in batches and given
// back through MiniportReturnPacket.
#include <gtest/gtest.h>

#include <vector>

#include "platform/kernel/testing/verifier_guard.h"
#include "sim/receive_record.h"
#include "tests/datapath/datapath_bench.h"

namespace {

using datapath_test::Bench;
using datapath_test::Eventually;
using datapath_test::kPatience;
using datapath_test::Load;
using datapath_test::Station;
using kd5510::ndis::ReceivedFrame;

// A frame of `length` bytes whose bytes tell it apart from its neighbours.
std::vector<uint8_t> Frame(size_t length, uint8_t tag) {
  std::vector<uint8_t> frame(length);
  for (size_t i = 0; i < length; ++i) frame[i] = static_cast<uint8_t>(tag + i * 7);
  frame[12] = 0x88;  // a type no receive rule looks at
  frame[13] = 0xB5;
  return frame;
}

// As on the wire: the frame and its 4-byte check sequence (the driver does
// not check it).
std::vector<uint8_t> WithCheckSequence(std::vector<uint8_t> frame) {
  frame.insert(frame.end(), {0xDE, 0xAD, 0xBE, 0xEF});
  return frame;
}

// Receive records for `frames`, back to back; the last one unpadded.
std::vector<uint8_t> Transfer(const std::vector<std::vector<uint8_t>>& frames) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < frames.size(); ++i) {
    std::vector<uint8_t> record =
        kd5510::sim::MakeReceiveRecord(WithCheckSequence(frames[i]), i + 1 < frames.size());
    bytes.insert(bytes.end(), record.begin(), record.end());
  }
  return bytes;
}

std::vector<std::vector<uint8_t>> BytesOf(const std::vector<ReceivedFrame>& frames) {
  std::vector<std::vector<uint8_t>> bytes;
  for (const ReceivedFrame& frame : frames) bytes.push_back(frame.Bytes);
  return bytes;
}

class ReceivePathTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(bench_.Start(station_), NDIS_STATUS_SUCCESS); }

  ULONGLONG Received() { return Load(station_.Context()->FramesReceivedOk); }

  kd5510::kernel::testing::VerifierGuard guard_;
  Bench bench_;
  // No cable: only what the test queues arrives.
  Station& station_ = bench_.AddStation();
};

TEST_F(ReceivePathTest, TwentyFiveRecordsAreIndicatedAsTenTenAndFive) {
  std::vector<std::vector<uint8_t>> frames;
  for (size_t i = 0; i < 25; ++i) frames.push_back(Frame(60 + i * 9, static_cast<uint8_t>(i)));
  station_.Chip().QueueRawInTransfer(Transfer(frames));

  ASSERT_TRUE(station_.Binding().WaitForFrames(25, kPatience));
  EXPECT_EQ(station_.Binding().IndicationSizes(), (std::vector<UINT>{10, 10, 5}));
  const std::vector<ReceivedFrame> received = station_.Binding().Frames();
  EXPECT_EQ(BytesOf(received), frames);
  for (const ReceivedFrame& frame : received) EXPECT_EQ(frame.HeaderSize, 14u);
  EXPECT_EQ(Received(), 25u);
}

TEST_F(ReceivePathTest, AnExhaustedPacketPoolDropsFramesThatStillCount) {
  // The stack keeps everything: after 512 packets the pools are empty.
  station_.Binding().SetHolding(true);
  const size_t perTransfer = 180;  // 88-byte records: as many as fit in 16384 bytes
  std::vector<std::vector<uint8_t>> frames(perTransfer, Frame(60, 1));
  for (int i = 0; i < 3; ++i) station_.Chip().QueueRawInTransfer(Transfer(frames));

  ASSERT_TRUE(Eventually([&] { return Received() == 3 * perTransfer; }));
  EXPECT_EQ(station_.Binding().FrameCount(), 512u);
  EXPECT_EQ(station_.Binding().Held(), 512u);

  // Once the stack gives the packets back, frames get through again.
  EXPECT_EQ(station_.Binding().ReturnHeld(), 512u);
  station_.Chip().QueueRawInTransfer(Transfer({Frame(70, 2)}));
  ASSERT_TRUE(station_.Binding().WaitForFrames(513, kPatience));
  EXPECT_EQ(station_.Binding().Frames().back().Bytes, Frame(70, 2));
  station_.Binding().SetHolding(false);
  station_.Binding().ReturnHeld();
}

// Every hostile record ends the walk where it stands: the records before it
// are delivered, nothing at or after it, and nothing outside the transfer
// is read (the address sanitizer watches the copies).
TEST_F(ReceivePathTest, HostileRecordsEndTheWalkAndKeepWhatCameBefore) {
  const std::vector<uint8_t> good1 = Frame(64, 10);
  const std::vector<uint8_t> good2 = Frame(61, 20);
  const std::vector<uint8_t> after = Frame(80, 30);
  struct Case {
    const char* name;
    kd5510::sim::HostileRecord kind;
  };
  const Case cases[] = {
      {"error flag", kd5510::sim::HostileRecord::ErrorFlag},
      {"length 1523", kd5510::sim::HostileRecord::Oversize},
      {"length 3", kd5510::sim::HostileRecord::TooShort},
      {"cut short", kd5510::sim::HostileRecord::CutShort},
  };
  size_t expected = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = Transfer({good1, good2});
    bytes.resize((bytes.size() + 7) / 8 * 8, 0);  // the next record's alignment
    const std::vector<uint8_t> hostile =
        kd5510::sim::MakeHostileRecord(c.kind, WithCheckSequence(Frame(1400, 40)));
    bytes.insert(bytes.end(), hostile.begin(), hostile.end());
    if (c.kind != kd5510::sim::HostileRecord::CutShort) {
      bytes.resize((bytes.size() + 7) / 8 * 8, 0);
      const std::vector<uint8_t> tail = Transfer({after});
      bytes.insert(bytes.end(), tail.begin(), tail.end());
    }
    station_.Chip().QueueRawInTransfer(bytes);
    // A sentinel behind it: once it is in, everything before it is too.
    const std::vector<uint8_t> sentinel = Frame(90, static_cast<uint8_t>(50 + expected));
    station_.Chip().QueueRawInTransfer(Transfer({sentinel}));
    expected += 3;

    ASSERT_TRUE(station_.Binding().WaitForFrames(expected, kPatience));
    const std::vector<ReceivedFrame> frames = station_.Binding().Frames();
    ASSERT_EQ(frames.size(), expected);
    EXPECT_EQ(frames[expected - 3].Bytes, good1);
    EXPECT_EQ(frames[expected - 2].Bytes, good2);
    EXPECT_EQ(frames[expected - 1].Bytes, sentinel);
    EXPECT_EQ(Received(), expected);
  }
}

}  // namespace
