// The link poll against the chip model and its link partner. Waits run 100
// times faster than real time, so a poll comes every 20 ms; what the tests
// look at is what each poll reads and indicates, never how long it took.
#include <gtest/gtest.h>

#include <vector>

#include "driver/datapath/link_speed.h"
#include "platform/kernel/dispatcher.h"
#include "platform/kernel/testing/verifier_guard.h"
#include "sim/link.h"
#include "tests/datapath/datapath_bench.h"

namespace {

using datapath_test::Bench;
using datapath_test::Eventually;
using datapath_test::kPatience;
using datapath_test::Load;
using datapath_test::Station;

class LinkPollTest : public ::testing::Test {
 protected:
  void SetUp() override { kd5510::kernel::SetWaitTimeDivisor(100); }

  // Lets `polls` more reads of the link status register reach the chip.
  void LetPollsPass(size_t polls) {
    const size_t target = station_.LinkStatusReads() + polls;
    ASSERT_TRUE(Eventually([&] { return station_.LinkStatusReads() >= target; }));
  }

  std::vector<NDIS_STATUS> Statuses() { return station_.Binding().Statuses(); }
  bool Disconnected() {
    return (Load(station_.Context()->StateFlags) & ADAPTER_FLAG_MEDIA_DISCONNECTED) != 0;
  }
  ULONG LinkSpeed() { return Load(station_.Context()->LinkSpeed); }

  kd5510::kernel::testing::VerifierGuard guard_;
  Bench bench_;
  Station& station_ = bench_.AddStation();
};

TEST_F(LinkPollTest, ALinkUpFromTheStartIsIndicatedOnceAtTheFirstPoll) {
  station_.AttachPartner();
  // The poll is held: its reads stall (a failed read changes nothing, see
  // below) until the state before the first poll has been looked at.
  station_.Chip().AddStallRule(kd5510::sim::StallMatching(kd5510::REQ_REGISTER, kd5510::REG_LINK_STATUS));
  ASSERT_EQ(bench_.Start(station_), NDIS_STATUS_SUCCESS);
  // Until the first poll the adapter is reported disconnected, speed 0.
  EXPECT_TRUE(Disconnected());
  EXPECT_EQ(LinkSpeed(), 0u);
  station_.Chip().ClearStallRules();

  ASSERT_TRUE(station_.Binding().WaitForStatuses(1, kPatience));
  LetPollsPass(5);
  EXPECT_EQ(Statuses(), std::vector<NDIS_STATUS>{NDIS_STATUS_MEDIA_CONNECT});
  EXPECT_EQ(station_.Binding().StatusCompletes(), 1u);
  EXPECT_FALSE(Disconnected());
  EXPECT_EQ(LinkSpeed(), LINK_SPEED_100_MBPS);
}

TEST_F(LinkPollTest, PullingTheCableGivesOneDisconnectAndPluggingItOneConnect) {
  station_.AttachPartner();
  ASSERT_EQ(bench_.Start(station_), NDIS_STATUS_SUCCESS);
  ASSERT_TRUE(station_.Binding().WaitForStatuses(1, kPatience));

  station_.Chip().SetCablePlugged(false);
  ASSERT_TRUE(station_.Binding().WaitForStatuses(2, kPatience));
  LetPollsPass(5);
  EXPECT_EQ(Statuses(),
            (std::vector<NDIS_STATUS>{NDIS_STATUS_MEDIA_CONNECT, NDIS_STATUS_MEDIA_DISCONNECT}));
  EXPECT_TRUE(Disconnected());

  station_.Chip().SetCablePlugged(true);
  ASSERT_TRUE(station_.Binding().WaitForStatuses(3, kPatience));
  LetPollsPass(5);
  EXPECT_EQ(Statuses().size(), 3u);
  EXPECT_EQ(Statuses().back(), NDIS_STATUS_MEDIA_CONNECT);
  EXPECT_EQ(station_.Binding().StatusCompletes(), 3u);
  EXPECT_FALSE(Disconnected());
}

TEST_F(LinkPollTest, ARenegotiationTo10MbitChangesTheSpeedWithoutAnIndication) {
  kd5510::sim::LinkPartner& partner = station_.AttachPartner();
  ASSERT_EQ(bench_.Start(station_), NDIS_STATUS_SUCCESS);
  ASSERT_TRUE(station_.Binding().WaitForStatuses(1, kPatience));
  ASSERT_TRUE(Eventually([&] { return LinkSpeed() == LINK_SPEED_100_MBPS; }));

  // 10BASE-T half and full duplex only, selector IEEE 802.3.
  partner.SetAdvertisement(kd5510::sim::ADV_10_HALF | kd5510::sim::ADV_10_FULL | 0x0001);
  ASSERT_TRUE(Eventually([&] { return LinkSpeed() == LINK_SPEED_10_MBPS; }));
  LetPollsPass(3);
  EXPECT_EQ(Statuses(), std::vector<NDIS_STATUS>{NDIS_STATUS_MEDIA_CONNECT});
}

TEST_F(LinkPollTest, FailingReadsKeepTheAdapterDisconnected) {
  station_.AttachPartner();
  station_.Chip().AddStallRule(kd5510::sim::StallMatching(kd5510::REQ_REGISTER, kd5510::REG_LINK_STATUS));
  ASSERT_EQ(bench_.Start(station_), NDIS_STATUS_SUCCESS);

  LetPollsPass(5);
  EXPECT_TRUE(Statuses().empty());
  EXPECT_TRUE(Disconnected());
  EXPECT_EQ(LinkSpeed(), 0u);
}

// In real time the first poll comes 2 s after the start. A Halt right after
// the start wakes the thread out of that wait, and the thread leaves without
// a poll: no read of the link status reaches the chip, nothing is indicated.
TEST_F(LinkPollTest, AHaltDuringTheWaitEndsTheThreadWithoutAPoll) {
  kd5510::kernel::SetWaitTimeDivisor(1);
  station_.AttachPartner();
  ASSERT_EQ(bench_.Start(station_), NDIS_STATUS_SUCCESS);
  bench_.Halt(station_);

  EXPECT_EQ(station_.LinkStatusReads(), 0u);
  EXPECT_TRUE(station_.Binding().Statuses().empty());
}

}  // namespace
