// Flow control between two cabled chips: a receiver whose FIFO runs short
// of room holds its sender off (as PAUSE frames do) on a link where both
// ends advertise it, so a burst larger than the FIFO arrives whole once the
// host reads; without it the excess is dropped. A receiver that never
// drains, or leaves the bus, does not hold its sender for ever.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "sim/link.h"
#include "tests/sim/chip_test_access.h"
#include "tests/support/process/wait_for.h"

namespace sim_test {
namespace {

constexpr uint8_t kMacA[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x0A};
constexpr uint8_t kMacB[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x0B};
constexpr size_t kFrameBytes = 1514;
constexpr uint32_t kFramesPerTransfer = 10;
// 60 full frames: about 89 KiB against the chip's 64 KiB receive FIFO.
constexpr uint32_t kTransfers = 6;
constexpr uint32_t kBurst = kTransfers * kFramesPerTransfer;
// PHY register 4 without the PAUSE bit; register 0's restart of negotiation.
constexpr uint16_t kAdvertiseNoPause = kd5510::sim::ADV_ALL_10_100 & ~kd5510::sim::ADV_PAUSE;
constexpr uint16_t kRestartNegotiation = 0x1200;

// A send transfer of numbered frames to B, as the driver builds one.
std::vector<uint8_t> NumberedTransfer(uint32_t first) {
  std::vector<uint8_t> transfer;
  for (uint32_t n = first; n < first + kFramesPerTransfer; ++n) {
    while (transfer.size() % 4) transfer.push_back(0);
    const uint8_t header[8] = {static_cast<uint8_t>(kFrameBytes), static_cast<uint8_t>(kFrameBytes >> 8),
                               0x00, 0xC0, 0, 0, 0, 0};
    transfer.insert(transfer.end(), header, header + 8);
    std::vector<uint8_t> frame(kFrameBytes, static_cast<uint8_t>(n));
    std::copy(kMacB, kMacB + 6, frame.begin());
    std::copy(kMacA, kMacA + 6, frame.begin() + 6);
    frame[12] = 0x88;
    frame[13] = 0xB5;
    kd5510::StoreLe32(&frame[14], n);
    transfer.insert(transfer.end(), frame.begin(), frame.end());
  }
  return transfer;
}

using kd5510::testing::WaitFor;

class FlowControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BringUp(a_, kMacA);
    BringUp(b_, kMacB);
    cable_ = kd5510::sim::ConnectChips(a_, b_);
  }

  void TearDown() override {
    if (sender_.joinable()) sender_.join();
  }

  // Sends `kBurst` frames from A, numbered from `first`, on a thread of its own.
  void StartBurst(uint32_t first) {
    if (sender_.joinable()) sender_.join();
    sent_ = false;
    sender_ = std::thread([this, first] {
      for (uint32_t t = 0; t < kTransfers; ++t) {
        const std::vector<uint8_t> transfer = NumberedTransfer(first + t * kFramesPerTransfer);
        a_.BulkOut(0x02, transfer.data(), static_cast<uint32_t>(transfer.size()));
      }
      sent_ = true;
    });
  }

  // Reads B until `count` frames came or nothing more arrives; their numbers.
  std::vector<uint32_t> Drain(size_t count) {
    std::vector<uint32_t> numbers;
    while (numbers.size() < count) {
      PendingRead read(16384);
      read.Submit(b_);
      if (read.result.wait_for(std::chrono::seconds(2)) != std::future_status::ready) break;
      const UsbResult r = read.Wait();
      if (r.status != UsbStatus::Done) break;
      for (size_t pos = 0; pos + 24 <= r.length;) {
        const size_t length = (read.buffer[pos] | (read.buffer[pos + 1] << 8)) & 0x7FF;
        numbers.push_back(kd5510::LoadLe32(&read.buffer[pos + 24 + 14]));
        pos = (pos + 24 + length + 7) & ~size_t{7};
      }
    }
    return numbers;
  }

  static std::vector<uint32_t> Numbers(uint32_t first, uint32_t count) {
    std::vector<uint32_t> numbers(count);
    for (uint32_t i = 0; i < count; ++i) numbers[i] = first + i;
    return numbers;
  }

  Kd5510Chip a_;
  Kd5510Chip b_;
  std::shared_ptr<kd5510::sim::Cable> cable_;
  std::thread sender_;
  std::atomic<bool> sent_{false};
};

TEST_F(FlowControlTest, AFullReceiverHoldsItsSenderOffAndNothingIsLost) {
  ASSERT_TRUE(a_.Link().pause) << "both ends advertise PAUSE on a full-duplex link";
  StartBurst(0);
  ASSERT_TRUE(WaitFor([&] { return b_.Stats().holdOffs == 1; }));
  EXPECT_FALSE(sent_) << "the sender waits while the receiver has no room";

  EXPECT_EQ(Drain(kBurst), Numbers(0, kBurst));
  ASSERT_TRUE(WaitFor([&] { return sent_.load(); }));
  EXPECT_EQ(b_.Stats().framesDropped, 0u);
  EXPECT_EQ(a_.Stats().framesSent, kBurst);
}

TEST_F(FlowControlTest, WithoutPauseOnTheLinkTheExcessIsDropped) {
  WritePhy(b_, 4, kAdvertiseNoPause);
  WritePhy(b_, 0, kRestartNegotiation);
  ASSERT_TRUE(WaitFor([&] { return a_.Link().up; }));
  ASSERT_FALSE(a_.Link().pause);

  StartBurst(0);
  ASSERT_TRUE(WaitFor([&] { return sent_.load(); })) << "nothing holds the sender";
  const uint64_t dropped = b_.Stats().framesDropped;
  EXPECT_GT(dropped, 0u);
  EXPECT_EQ(Drain(kBurst - dropped), Numbers(0, static_cast<uint32_t>(kBurst - dropped)));
}

TEST_F(FlowControlTest, AReceiverThatNeverDrainsHoldsItsSenderOnlyOnce) {
  const auto start = std::chrono::steady_clock::now();
  StartBurst(0);
  // Held for at most one longest pause (about a third of a second at
  // 100 Mbit/s); after that the frames go and the full FIFO drops them.
  // Were each frame held again, the burst would take over 5 s.
  ASSERT_TRUE(WaitFor([&] { return sent_.load(); }));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  const uint64_t dropped = b_.Stats().framesDropped;
  EXPECT_GT(dropped, 0u);
  EXPECT_EQ(b_.Stats().framesReceived + dropped, kBurst);
  EXPECT_EQ(b_.Stats().holdOffs, 1u);

  // Once it drains, it holds the sender off again for the next burst.
  EXPECT_EQ(Drain(kBurst - dropped).size(), kBurst - dropped);
  StartBurst(1000);
  ASSERT_TRUE(WaitFor([&] { return b_.Stats().holdOffs == 2; }));
  EXPECT_EQ(Drain(kBurst), Numbers(1000, kBurst));
  ASSERT_TRUE(WaitFor([&] { return sent_.load(); }));
  EXPECT_EQ(b_.Stats().framesDropped, dropped) << "nothing more lost";
}

TEST_F(FlowControlTest, AHeldSenderGoesOnWhenTheReceiverLeavesTheBus) {
  StartBurst(0);
  ASSERT_TRUE(WaitFor([&] { return b_.Stats().holdOffs == 1; }));
  b_.Unplug();
  ASSERT_TRUE(WaitFor([&] { return sent_.load(); }));
  EXPECT_GT(a_.Stats().framesNotSent, 0u) << "no link: the rest of the burst is lost, as on a wire";
  EXPECT_EQ(a_.Stats().framesSent + a_.Stats().framesNotSent, kBurst);
}

}  // namespace
}  // namespace sim_test
