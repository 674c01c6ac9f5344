// Halt while frames flow both ways between two cabled adapters: send
// transfers in flight, receive transfers completing, indicated packets held
// by the stack and given back from another thread. Each Halt must cancel
// or wait out all of it and leave nothing behind; the ledger is checked at
// the end of every round.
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
using datapath_test::ProtocolPackets;
using datapath_test::Station;
using datapath_test::TrafficSource;

constexpr int kRounds = 4;

// Sends batches of up to 5 frames as fast as it can until stopped.
class Flood {
 public:
  Flood(TrafficSource& source)
      : thread_([this, &source] {
          while (!stop_) {
            std::vector<std::vector<uint8_t>> frames;
            for (int i = 0; i < 5; ++i) frames.push_back(source.NextFrame());
            source.Send(frames);
          }
        }) {}
  ~Flood() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void HaltUnderTraffic(int round) {
  kd5510::kernel::testing::VerifierGuard guard;
  kd5510::kernel::SetWaitTimeDivisor(100);
  ProtocolPackets packets;
  Bench bench;
  Station& a = bench.AddStation();
  Station& b = bench.AddStation();
  a.CableTo(b);
  for (Station* station : {&a, &b}) {
    station->Binding().SetSendCompleteHook(
        [&packets](PNDIS_PACKET packet, NDIS_STATUS) { packets.Free(packet); });
    // The stack keeps what arrives until the returner gives it back.
    station->Binding().SetHolding(true);
    ASSERT_EQ(bench.Start(*station), NDIS_STATUS_SUCCESS);
  }
  for (Station* station : {&a, &b}) ASSERT_TRUE(station->Binding().WaitForStatuses(1, kPatience));

  std::atomic<bool> stopReturning{false};
  std::thread returner([&] {
    while (!stopReturning) {
      for (Station* station : {&a, &b}) {
        station->Binding().ReturnHeld();
        station->Binding().TakeFrames();
      }
      std::this_thread::yield();
    }
  });
  TrafficSource fromA(a, b, packets, 10 + round);
  TrafficSource fromB(b, a, packets, 20 + round);
  Flood floodA(fromA);
  Flood floodB(fromB);
  EXPECT_TRUE(a.Binding().WaitForFrames(100, kPatience));
  EXPECT_TRUE(b.Binding().WaitForFrames(100, kPatience));

  // A's own sends stop just before its Halt, with transfers still in
  // flight; B keeps sending to A throughout.
  floodA.Stop();
  bench.Halt(a);
  floodB.Stop();
  bench.Halt(b);
  stopReturning = true;
  returner.join();
  EXPECT_EQ(packets.Outstanding(), 0u);
}

TEST(HaltUnderTrafficTest, HaltWithFramesFlowingBothWaysLeavesNothingBehind) {
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    HaltUnderTraffic(round);
    if (testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace
