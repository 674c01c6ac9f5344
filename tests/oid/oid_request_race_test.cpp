// OID requests from several threads at once: the host passes one request
// at a time to the miniport, in turn with its other handler calls, while
// the link poll and the cable change what the answers report.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "driver/datapath/oid_list.h"
#include "platform/kernel/dispatcher.h"
#include "sim/chip.h"
#include "tests/oid/oid_adapter.h"

namespace {

using oid_test::Le32;
using oid_test::OidAdapter;

// Parks a power set inside the miniport by holding its PHY write in the bus, then sends a query
// from a second thread and checks that it stays unanswered until the write is let go. Both threads
// are joined before their results are read, since `set` and `query` are plain structs.
TEST(OidRequestRace, AQueryWaitsForThePowerSetInProgress) {
  OidAdapter adapter;
  ASSERT_TRUE(adapter.Started());
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    // The sleeping advertisement write stays in the bus until released.
    adapter.Bench().Filter().Hold([](const driver_test::SeenTransfer& t) {
      return t.wValue == kd5510::REG_PHY_ACCESS && t.bmRequestType == kd5510::VENDOR_REQUEST_OUT;
    });
    oid_test::SetResult set{};
    std::thread sleeper([&] { set = adapter.Set(OID_PNP_SET_POWER, Le32(4)); });
    while (adapter.Bench().Filter().Held() == 0) std::this_thread::yield();

    // Atomic because the main thread reads it while the asker may be writing it.
    std::atomic<bool> answered{false};
    oid_test::QueryResult query{};
    std::thread asker([&] {
      query = adapter.Query(OID_GEN_CURRENT_PACKET_FILTER, 4);
      answered = true;
    });
    // Gives the asker time to reach the host. A slow start leaves the flag false, so a loaded
    // machine cannot make the check fail by delay alone.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(answered) << "a query ran while the power set was in the miniport";
    // The release has to come before the joins: the sleeper is blocked in the held write and the
    // asker waits behind it, so joining first would hang.
    adapter.Bench().Filter().Release();
    sleeper.join();
    asker.join();
    EXPECT_EQ(set.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(query.status, NDIS_STATUS_SUCCESS);
    // Returning to state 1 makes the next round's set to 4 a real change. A set to the current
    // state writes nothing, and the wait for a held transfer would then spin forever.
    EXPECT_EQ(adapter.Set(OID_PNP_SET_POWER, Le32(1)).status, NDIS_STATUS_SUCCESS);
  }
}

TEST(OidRequestRace, RequestsResetsTheLinkPollAndAFlappingCable) {
  OidAdapter adapter;
  ASSERT_TRUE(adapter.Started());
  auto partner = kd5510::sim::ConnectPartner(adapter.Chip());
  kd5510::kernel::SetWaitTimeDivisor(200);  // a poll every 10 ms

  std::atomic<bool> done{false};
  std::thread cable([&] {
    for (bool plugged = false; !done; plugged = !plugged) {
      adapter.Chip().SetCablePlugged(plugged);
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });
  std::thread resetter([&] {
    while (!done) {
      BOOLEAN addressingReset = FALSE;
      adapter.Host().ResetAdapter(adapter.Adapter(), &addressingReset);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  std::thread setter([&] {
    // The last pass has i = 39, which fixes the final values: filter 39 & 0x0F = 7, lookahead 100
    // + 39 = 139 and, as 39 is odd, power state 1.
    for (ULONG i = 0; i < 40; ++i) {
      EXPECT_EQ(adapter.Set(OID_GEN_CURRENT_PACKET_FILTER, Le32(i & 0x0F)).status,
                NDIS_STATUS_SUCCESS);
      EXPECT_EQ(adapter.Set(OID_GEN_CURRENT_LOOKAHEAD, Le32(100 + i)).status,
                NDIS_STATUS_SUCCESS);
      EXPECT_EQ(adapter.Set(OID_PNP_SET_POWER, Le32(i % 2 == 0 ? 4 : 1)).status,
                NDIS_STATUS_SUCCESS);
    }
  });
  for (int i = 0; i < 2000; ++i) {
    // The answers depend on timing, so only their form is checked: connected or not, and a speed
    // in units of 100 bit/s, where 100000 is 10 Mbit/s and 1000000 is 100 Mbit/s.
    const ULONG media = oid_test::GetLe32(adapter.Query(OID_GEN_MEDIA_CONNECT_STATUS, 4).buffer, 0);
    EXPECT_TRUE(media == 0 || media == 1) << media;
    const ULONG speed = oid_test::GetLe32(adapter.Query(OID_GEN_LINK_SPEED, 4).buffer, 0);
    EXPECT_TRUE(speed == 0 || speed == 100000 || speed == 1000000) << speed;
    EXPECT_EQ(adapter.Query(OID_GEN_RCV_OK, 8).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(adapter.Query(OID_GEN_XMIT_OK, 8).status, NDIS_STATUS_SUCCESS);
  }
  // The setter ends by itself after 40 passes, while the cable and reset threads run until `done`.
  // Joining it first keeps both disturbing it up to its last set.
  setter.join();
  done = true;
  cable.join();
  resetter.join();

  // A reset may land after the last sets, so these values must also outlive a reset.
  EXPECT_EQ(oid_test::GetLe32(adapter.Query(OID_GEN_CURRENT_PACKET_FILTER, 4).buffer, 0), 39u & 0x0F);
  EXPECT_EQ(oid_test::GetLe32(adapter.Query(OID_GEN_CURRENT_LOOKAHEAD, 4).buffer, 0), 139u);
  EXPECT_EQ(adapter.Context()->DevicePowerState, 1u);
}

TEST(OidRequests, AnAdapterNotRunningHereIsRefused) {
  OidAdapter adapter;
  ASSERT_TRUE(adapter.Started());
  kd5510::kernel::testing::VerifierCapture capture;
  // The context pointer is a real address but not a handle the host gave out, so the host has to
  // refuse it by comparison.
  auto* stranger = reinterpret_cast<kd5510::ndis::MiniportAdapter*>(adapter.Context());
  // Nonzero start values show that a refused call still clears both counts.
  ULONG written = 7, needed = 7;
  UCHAR buffer[4] = {};
  EXPECT_EQ(adapter.Host().QueryInformation(stranger, OID_GEN_LINK_SPEED, buffer, 4, &written,
                                            &needed),
            NDIS_STATUS_FAILURE);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(needed, 0u);
  EXPECT_EQ(adapter.Host().SetInformation(stranger, OID_GEN_CURRENT_LOOKAHEAD, buffer, 4,
                                          &written, &needed),
            NDIS_STATUS_FAILURE);
  EXPECT_EQ(capture.Messages().size(), 2u) << capture.Text();
}

}  // namespace
