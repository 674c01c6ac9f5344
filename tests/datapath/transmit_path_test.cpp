// The transmit path against the chip model: packets grouped into bulk-out
// transfers as the bus shows them, refused while the medium is down, and
// completed with the transfer's outcome.
#include <gtest/gtest.h>

#include <vector>

#include "common/byte_order.h"
#include "driver/framing/framing_constants.h"
#include "platform/kernel/dispatcher.h"
#include "platform/kernel/testing/verifier_guard.h"
#include "platform/ndis/protocol_binding.h"
#include "tests/datapath/datapath_bench.h"
#include "tests/datapath/protocol_packets.h"

namespace {

using datapath_test::Bench;
using datapath_test::Eventually;
using datapath_test::kPatience;
using datapath_test::Load;
using datapath_test::ProtocolPackets;
using datapath_test::Station;
using kd5510::ndis::SendCompletion;

std::vector<uint8_t> Frame(size_t length, uint8_t tag) {
  std::vector<uint8_t> frame(length);
  for (size_t i = 0; i < length; ++i) frame[i] = static_cast<uint8_t>(tag * 3 + i);
  frame[12] = 0x88;  // no checksum flags: the chip leaves the bytes alone
  frame[13] = 0xB5;
  return frame;
}

// The frame lengths in one send transfer, header by header.
std::vector<size_t> FramesIn(const std::vector<uint8_t>& transfer) {
  std::vector<size_t> lengths;
  size_t position = 0;
  while (position + kd5510::SEND_HEADER_SIZE <= transfer.size()) {
    const size_t length = kd5510::LoadLe16(transfer.data() + position);
    lengths.push_back(length);
    position += kd5510::SEND_HEADER_SIZE + length;
    position = (position + 3) / 4 * 4;
  }
  return lengths;
}

class TransmitPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The link poll every 20 ms instead of every 2 s.
    kd5510::kernel::SetWaitTimeDivisor(100);
    station_.Binding().SetSendCompleteHook(
        [this](PNDIS_PACKET packet, NDIS_STATUS) { packets_.Free(packet); });
  }

  // Starts the adapter against a recording partner and waits for the link.
  kd5510::sim::LinkPartner& StartConnected() {
    kd5510::sim::LinkPartnerOptions options;
    options.record = true;
    kd5510::sim::LinkPartner& partner = station_.AttachPartner(options);
    EXPECT_EQ(bench_.Start(station_), NDIS_STATUS_SUCCESS);
    EXPECT_TRUE(station_.Binding().WaitForStatuses(1, kPatience));
    return partner;
  }

  std::vector<PNDIS_PACKET> MakePackets(const std::vector<std::vector<uint8_t>>& frames) {
    std::vector<PNDIS_PACKET> made;
    for (const auto& frame : frames) made.push_back(packets_.Make(frame));
    return made;
  }

  std::vector<NDIS_STATUS> CompletionStatuses() {
    std::vector<NDIS_STATUS> statuses;
    for (const SendCompletion& c : station_.Binding().SendCompletions()) {
      statuses.push_back(c.Status);
    }
    return statuses;
  }

  kd5510::kernel::testing::VerifierGuard guard_;
  ProtocolPackets packets_;  // before the driver loads: the test's, not the driver's
  Bench bench_;
  Station& station_ = bench_.AddStation();
};

TEST_F(TransmitPathTest, TwentyPacketsInOneCallGoOutAsSixteenAndFour) {
  kd5510::sim::LinkPartner& partner = StartConnected();
  std::vector<std::vector<uint8_t>> frames;
  for (size_t i = 0; i < 20; ++i) frames.push_back(Frame(60 + i * 13, static_cast<uint8_t>(i)));
  std::vector<PNDIS_PACKET> sent = MakePackets(frames);

  // As NDIS would for a miniport that took 20 at a time.
  kd5510::ndis::SendPacketsInArraysOf(station_.Handle(), sent.data(), 20, 20);

  ASSERT_TRUE(station_.Binding().WaitForSendCompletions(20, kPatience));
  EXPECT_EQ(CompletionStatuses(), std::vector<NDIS_STATUS>(20, NDIS_STATUS_SUCCESS));
  const std::vector<std::vector<uint8_t>> transfers = station_.BulkOutTransfers();
  ASSERT_EQ(transfers.size(), 2u);
  EXPECT_EQ(FramesIn(transfers[0]).size(), 16u);
  EXPECT_EQ(FramesIn(transfers[1]).size(), 4u);
  EXPECT_EQ(Load(station_.Context()->FramesTransmittedOk), 20u);

  // On the wire in order, each followed by its check sequence.
  ASSERT_TRUE(partner.WaitReceived(20, kPatience));
  const std::vector<std::vector<uint8_t>> wire = partner.TakeReceived();
  for (size_t i = 0; i < 20; ++i) {
    ASSERT_EQ(wire[i].size(), frames[i].size() + 4);
    EXPECT_TRUE(std::equal(frames[i].begin(), frames[i].end(), wire[i].begin())) << i;
  }
}

TEST_F(TransmitPathTest, WhileTheMediumIsDisconnectedEveryPacketFailsAtOnce) {
  ASSERT_EQ(bench_.Start(station_), NDIS_STATUS_SUCCESS);  // no cable: no link
  std::vector<PNDIS_PACKET> sent = MakePackets({Frame(60, 1), Frame(100, 2), Frame(1514, 3)});

  NdisSendPackets(station_.Handle(), sent.data(), 3);

  // Completed inside the call, nothing on the bus, nothing counted.
  EXPECT_EQ(CompletionStatuses(), std::vector<NDIS_STATUS>(3, NDIS_STATUS_FAILURE));
  EXPECT_TRUE(station_.BulkOutTransfers().empty());
  EXPECT_EQ(Load(station_.Context()->FramesTransmittedOk), 0u);
  EXPECT_EQ(Load(station_.Context()->TransmitErrors), 0u);
}

TEST_F(TransmitPathTest, AFailedTransferCountsItsPacketsAsErrors) {
  StartConnected();
  // The device goes; the link poll's failing reads leave the link reported up.
  station_.Chip().Unplug();
  std::vector<PNDIS_PACKET> sent = MakePackets({Frame(60, 1), Frame(61, 2), Frame(62, 3)});

  NdisSendPackets(station_.Handle(), sent.data(), 3);

  ASSERT_TRUE(station_.Binding().WaitForSendCompletions(3, kPatience));
  EXPECT_EQ(CompletionStatuses(), std::vector<NDIS_STATUS>(3, NDIS_STATUS_FAILURE));
  EXPECT_EQ(Load(station_.Context()->TransmitErrors), 3u);
  EXPECT_EQ(Load(station_.Context()->FramesTransmittedOk), 0u);
}

TEST_F(TransmitPathTest, APacketWhoseBufferCannotBeMappedFailsAlone) {
  kd5510::sim::LinkPartner& partner = StartConnected();
  const std::vector<uint8_t> first = Frame(70, 1);
  const std::vector<uint8_t> third = Frame(90, 3);
  std::vector<PNDIS_PACKET> sent = {packets_.Make(first), packets_.Make(Frame(80, 2), 2),
                                    packets_.Make(third)};
  PNDIS_BUFFER unmapped = nullptr;
  NdisQueryPacket(sent[1], nullptr, nullptr, &unmapped, nullptr);
  unmapped->Next->MappedSystemVa = nullptr;

  NdisSendPackets(station_.Handle(), sent.data(), 3);

  ASSERT_TRUE(station_.Binding().WaitForSendCompletions(3, kPatience));
  for (const SendCompletion& c : station_.Binding().SendCompletions()) {
    EXPECT_EQ(c.Status, c.Packet == sent[1] ? NDIS_STATUS_FAILURE : NDIS_STATUS_SUCCESS);
  }
  const std::vector<std::vector<uint8_t>> transfers = station_.BulkOutTransfers();
  ASSERT_EQ(transfers.size(), 1u);
  EXPECT_EQ(FramesIn(transfers[0]), (std::vector<size_t>{70, 90}));
  ASSERT_TRUE(partner.WaitReceived(2, kPatience));
  EXPECT_EQ(Load(station_.Context()->FramesTransmittedOk), 2u);
}

TEST_F(TransmitPathTest, AGroupWithNothingSendableCompletesWithoutATransfer) {
  StartConnected();
  // No bytes at all, and one byte too many.
  std::vector<PNDIS_PACKET> sent = MakePackets({{}, Frame(1515, 1)});

  NdisSendPackets(station_.Handle(), sent.data(), 2);

  ASSERT_TRUE(station_.Binding().WaitForSendCompletions(2, kPatience));
  EXPECT_EQ(CompletionStatuses(), std::vector<NDIS_STATUS>(2, NDIS_STATUS_SUCCESS));
  EXPECT_TRUE(station_.BulkOutTransfers().empty());
}

}  // namespace
