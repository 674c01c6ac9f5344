// Two adapters cabled back to back exchange frames both ways at once: out
// through one driver's transmit path and the first chip, across the cable,
// in through the second chip and the other driver's receive path.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/kernel/dispatcher.h"
#include "platform/kernel/testing/verifier_guard.h"
#include "tests/datapath/datapath_bench.h"
#include "tests/datapath/protocol_packets.h"
#include "tests/datapath/traffic.h"

namespace {

using datapath_test::Bench;
using datapath_test::kPatience;
using datapath_test::Load;
using datapath_test::ProtocolPackets;
using datapath_test::Station;
using datapath_test::TrafficSource;
using kd5510::ndis::ReceivedFrame;

constexpr size_t kFrames = 10000;
// Frames on their way at most: 32 full frames fit in the receiving chip's
// 64 KiB buffer even when no read is pending, so none is dropped there.
constexpr size_t kWindow = 32;

// Sends kFrames frames from `from` to `to` in calls of up to 5 packets,
// keeping at most kWindow of them not yet received. Returns what it sent.
std::vector<std::vector<uint8_t>> Exchange(TrafficSource& source, Station& to,
                                           std::atomic<bool>& stalled) {
  std::vector<std::vector<uint8_t>> sent;
  sent.reserve(kFrames);
  while (sent.size() < kFrames) {
    const size_t batch = std::min<size_t>(kd5510::ndis::kMaximumSendPackets, kFrames - sent.size());
    const size_t mayBeUnreceived = kWindow - batch;
    if (sent.size() > mayBeUnreceived &&
        !to.Binding().WaitForFrames(sent.size() - mayBeUnreceived, kPatience)) {
      stalled = true;
      break;
    }
    std::vector<std::vector<uint8_t>> frames;
    for (size_t i = 0; i < batch; ++i) frames.push_back(source.NextFrame());
    source.Send(frames);
    sent.insert(sent.end(), frames.begin(), frames.end());
  }
  return sent;
}

void ExpectReceivedInOrder(Station& to, const std::vector<std::vector<uint8_t>>& sent) {
  ASSERT_TRUE(to.Binding().WaitForFrames(sent.size(), kPatience));
  const std::vector<ReceivedFrame> received = to.Binding().Frames();
  ASSERT_EQ(received.size(), sent.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    ASSERT_EQ(received[i].Bytes, sent[i]) << "frame " << i;
  }
}

TEST(EndToEndTest, TwoCabledAdaptersExchangeTenThousandFramesEachWay) {
  kd5510::kernel::testing::VerifierGuard guard;
  kd5510::kernel::SetWaitTimeDivisor(100);  // the first link poll after 20 ms
  ProtocolPackets packets;
  Bench bench;
  Station& a = bench.AddStation();
  Station& b = bench.AddStation();
  a.CableTo(b);
  for (Station* station : {&a, &b}) {
    station->Binding().SetSendCompleteHook(
        [&packets](PNDIS_PACKET packet, NDIS_STATUS) { packets.Free(packet); });
    ASSERT_EQ(bench.Start(*station), NDIS_STATUS_SUCCESS);
  }
  for (Station* station : {&a, &b}) {
    ASSERT_TRUE(station->Binding().WaitForStatuses(1, kPatience));
    ASSERT_EQ(station->Binding().Statuses()[0], NDIS_STATUS_MEDIA_CONNECT);
  }

  TrafficSource fromA(a, b, packets, 1);
  TrafficSource fromB(b, a, packets, 2);
  std::atomic<bool> stalled{false};
  std::vector<std::vector<uint8_t>> sentByA;
  std::vector<std::vector<uint8_t>> sentByB;
  std::thread senderB([&] { sentByB = Exchange(fromB, a, stalled); });
  sentByA = Exchange(fromA, b, stalled);
  senderB.join();
  ASSERT_FALSE(stalled) << "a frame did not arrive";

  ExpectReceivedInOrder(b, sentByA);
  ExpectReceivedInOrder(a, sentByB);
  ASSERT_TRUE(a.Binding().WaitForSendCompletions(kFrames, kPatience));
  ASSERT_TRUE(b.Binding().WaitForSendCompletions(kFrames, kPatience));
  for (Station* station : {&a, &b}) {
    PADAPTER_CONTEXT context = station->Context();
    EXPECT_EQ(Load(context->FramesTransmittedOk), kFrames);
    EXPECT_EQ(Load(context->FramesReceivedOk), kFrames);
    EXPECT_EQ(Load(context->TransmitErrors), 0u);
    for (const kd5510::ndis::SendCompletion& c : station->Binding().SendCompletions()) {
      ASSERT_EQ(c.Status, NDIS_STATUS_SUCCESS);
    }
  }
}

}  // namespace
