// MAC control frames from the far end of the cable (a link partner, as a
// --wire interface is one) are the receiving MAC's own: never handed to
// the host, whatever the receive filter; a PAUSE on a link with flow
// control stops the chip's transmitter until it runs out or a PAUSE of
// zero lets go.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "sim/link.h"
#include "sim/link_partner.h"
#include "sim/mac_control.h"
#include "tests/sim/chip_test_access.h"
#include "tests/support/process/wait_for.h"

namespace sim_test {
namespace {

constexpr uint8_t kChipMac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x0C};
constexpr uint8_t kPartnerMac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x0D};
constexpr uint8_t kPauseAddress[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x01};
constexpr uint32_t kAcceptAll = 0x01;

std::vector<uint8_t> MacControl(const uint8_t (&to)[6], uint16_t opcode, uint16_t quanta) {
  std::vector<uint8_t> frame(to, to + 6);
  frame.insert(frame.end(), kPartnerMac, kPartnerMac + 6);
  for (uint16_t word : {uint16_t{0x8808}, opcode, quanta}) {
    frame.push_back(static_cast<uint8_t>(word >> 8));
    frame.push_back(static_cast<uint8_t>(word));
  }
  return frame;  // the partner pads it to 60 bytes and adds the check sequence
}

std::vector<uint8_t> Ordinary(const uint8_t (&to)[6], uint8_t mark) {
  std::vector<uint8_t> frame(to, to + 6);
  frame.insert(frame.end(), kPartnerMac, kPartnerMac + 6);
  frame.push_back(0x88);
  frame.push_back(0xB5);
  frame.resize(60, mark);
  return frame;
}

// One frame from the chip to the partner, in a send transfer as the driver
// builds one.
std::vector<uint8_t> OneFrameTransfer() {
  std::vector<uint8_t> frame(kPartnerMac, kPartnerMac + 6);
  frame.insert(frame.end(), kChipMac, kChipMac + 6);
  frame.push_back(0x88);
  frame.push_back(0xB5);
  frame.resize(60, 0x5A);
  std::vector<uint8_t> transfer = {static_cast<uint8_t>(frame.size()), 0x00, 0x00, 0xC0, 0, 0, 0, 0};
  transfer.insert(transfer.end(), frame.begin(), frame.end());
  return transfer;
}

using kd5510::testing::WaitFor;

class MacControlTest : public ::testing::Test {
 protected:
  // The partner advertises `advertisement`; the chip everything, PAUSE included.
  void Start(uint16_t advertisement) {
    BringUp(chip_, kChipMac);
    partner_ = std::make_unique<kd5510::sim::LinkPartner>(kd5510::sim::LinkPartnerOptions{true, advertisement, false, false, true});
    cable_ = std::make_shared<kd5510::sim::Cable>();
    chip_.AttachCable(cable_, 0);
    partner_->Connect(cable_, 1);
    ASSERT_TRUE(WaitFor([&] { return chip_.Link().up; }));
  }

  void TearDown() override {
    if (sender_.joinable()) sender_.join();
    if (partner_) partner_->Disconnect();
  }

  void StartSend() {
    sender_ = std::thread([this] {
      const std::vector<uint8_t> transfer = OneFrameTransfer();
      chip_.BulkOut(0x02, transfer.data(), static_cast<uint32_t>(transfer.size()));
      sent_ = true;
    });
  }

  // The frames the chip hands its host in one read, by their first payload byte.
  std::vector<uint8_t> ReadMarks() {
    PendingRead read(16384);
    read.Submit(chip_);
    const UsbResult r = read.Wait();
    std::vector<uint8_t> marks;
    for (size_t pos = 0; pos + 24 <= r.length;) {
      const size_t length = (read.buffer[pos] | (read.buffer[pos + 1] << 8)) & 0x7FF;
      if (length == 0) break;
      marks.push_back(read.buffer[pos + 24 + 14]);
      pos = (pos + 24 + length + 7) & ~size_t{7};
    }
    return marks;
  }

  Kd5510Chip chip_;
  std::unique_ptr<kd5510::sim::LinkPartner> partner_;
  std::shared_ptr<kd5510::sim::Cable> cable_;
  std::thread sender_;
  std::atomic<bool> sent_{false};
};

TEST(MacControlFrames, PauseIsRecognisedByAddressTypeAndOpcode) {
  auto wire = [](std::vector<uint8_t> frame) {
    frame.resize(60, 0);
    return frame;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> frame;
    bool control;
    std::optional<uint16_t> quanta;
  };
  const std::vector<Case> cases = {
      {"PAUSE", wire(MacControl(kPauseAddress, 0x0001, 0x1234)), true, 0x1234},
      {"PAUSE of zero", wire(MacControl(kPauseAddress, 0x0001, 0)), true, 0},
      {"another opcode", wire(MacControl(kPauseAddress, 0x0101, 0x1234)), true, std::nullopt},
      {"PAUSE opcode to the station", wire(MacControl(kChipMac, 0x0001, 0x1234)), true, std::nullopt},
      {"ordinary frame", Ordinary(kPauseAddress, 1), false, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kd5510::sim::IsMacControlFrame(c.frame), c.control) << c.what;
    EXPECT_EQ(kd5510::sim::PauseQuanta(c.frame), c.quanta) << c.what;
  }
  EXPECT_EQ(kd5510::sim::PauseDuration(1, true), std::chrono::nanoseconds(5120));
  EXPECT_EQ(kd5510::sim::PauseDuration(1, false), std::chrono::nanoseconds(51200));
}

// Whatever the filter passes, the MAC control frames stay in the chip: the
// host reads only the ordinary frames around them.
TEST_F(MacControlTest, ControlFramesNeverReachTheHost) {
  Start(kd5510::sim::ADV_ALL_10_100);
  for (const uint32_t filter : {kd5510::RX_CONFIG_INIT, kAcceptAll}) {
    SCOPED_TRACE(filter);
    WriteReg(chip_, kd5510::REG_RX_CONFIG, filter);
    const kd5510::sim::ChipStats before = chip_.Stats();
    ASSERT_TRUE(partner_->Send(Ordinary(kChipMac, 1)));
    ASSERT_TRUE(partner_->Send(MacControl(kPauseAddress, 0x0001, 0)));
    ASSERT_TRUE(partner_->Send(MacControl(kPauseAddress, 0x0101, 0)));
    ASSERT_TRUE(partner_->Send(Ordinary(kChipMac, 2)));
    EXPECT_EQ(ReadMarks(), (std::vector<uint8_t>{1, 2}));
    const kd5510::sim::ChipStats after = chip_.Stats();
    EXPECT_EQ(after.macControlFrames - before.macControlFrames, 2u);
    EXPECT_EQ(after.framesReceived - before.framesReceived, 2u);
    EXPECT_EQ(after.framesFiltered, before.framesFiltered);
  }
}

// At 10 Mbit/s the longest PAUSE holds the transmitter about 3.4 s; a
// PAUSE of zero lets the waiting frame go at once.
TEST_F(MacControlTest, PauseHoldsTheTransmitterUntilAZeroPause) {
  Start(kd5510::sim::ADV_10_FULL | kd5510::sim::ADV_PAUSE);
  ASSERT_TRUE(chip_.Link().pause);
  ASSERT_FALSE(chip_.Link().speed100);
  ASSERT_TRUE(partner_->Send(MacControl(kPauseAddress, 0x0001, 0xFFFF)));
  EXPECT_EQ(chip_.Stats().pausesHonoured, 1u);
  StartSend();
  EXPECT_FALSE(partner_->WaitReceived(1, std::chrono::milliseconds(300))) << "sent while paused";
  EXPECT_FALSE(sent_);
  ASSERT_TRUE(partner_->Send(MacControl(kPauseAddress, 0x0001, 0)));
  EXPECT_TRUE(partner_->WaitReceived(1, std::chrono::seconds(2)));
  ASSERT_TRUE(WaitFor([&] { return sent_.load(); }));
  EXPECT_EQ(chip_.Stats().framesSent, 1u);
}

// Without flow control agreed on the link the PAUSE is still taken, but
// the transmitter does not stop.
TEST_F(MacControlTest, WithoutFlowControlOnTheLinkPauseIsOnlyTaken) {
  Start(kd5510::sim::ADV_10_FULL);
  ASSERT_FALSE(chip_.Link().pause);
  ASSERT_TRUE(partner_->Send(MacControl(kPauseAddress, 0x0001, 0xFFFF)));
  StartSend();
  EXPECT_TRUE(partner_->WaitReceived(1, std::chrono::seconds(2)));
  EXPECT_EQ(chip_.Stats().macControlFrames, 1u);
  EXPECT_EQ(chip_.Stats().pausesHonoured, 0u);
}

}  // namespace
}  // namespace sim_test
