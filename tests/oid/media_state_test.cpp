// The media state and the link speed the OID queries report, as the link
// poll keeps them.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "driver/datapath/oid_list.h"
#include "platform/kernel/dispatcher.h"
#include "sim/chip.h"
#include "tests/oid/oid_adapter.h"

namespace {

using oid_test::OidAdapter;

ULONG QueryUlong(OidAdapter& adapter, NDIS_OID oid) {
  oid_test::QueryResult q = adapter.Query(oid, 4);
  EXPECT_EQ(q.status, NDIS_STATUS_SUCCESS) << std::hex << oid;
  EXPECT_EQ(q.written, 4u);
  return oid_test::GetLe32(q.buffer, 0);
}

// The link poll clears the media flag at the first poll that sees the link
// and keeps the speed. The first poll comes 2 seconds after the start;
// from then on waits are shortened so that the next polls come quickly.
TEST(MediaState, ConnectAndLinkSpeedFollowThePoll) {
  OidAdapter adapter;
  ASSERT_TRUE(adapter.Started());
  EXPECT_EQ(QueryUlong(adapter, OID_GEN_MEDIA_CONNECT_STATUS), 1u) << "disconnected at start";
  EXPECT_EQ(QueryUlong(adapter, OID_GEN_LINK_SPEED), 0u) << "no speed before the first poll";

  auto partner = sim::ConnectPartner(adapter.Chip());
  kd5510::kernel::SetWaitTimeDivisor(20);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (QueryUlong(adapter, OID_GEN_MEDIA_CONNECT_STATUS) != 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(QueryUlong(adapter, OID_GEN_MEDIA_CONNECT_STATUS), 0u);
  EXPECT_EQ(QueryUlong(adapter, OID_GEN_LINK_SPEED), 1000000u) << "100 Mbit/s";
}

}  // namespace
