// The media state and the link speed the OID queries report, as the link
// poll keeps them.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "driver/datapath/oid_list.h"
#include "platform/kernel/dispatcher.h"
#include "platform/kernel/testing/verifier_guard.h"
#include "sim/chip.h"
#include "tests/oid/oid_bytes.h"
#include "tests/support/driver/chip_bench.h"
#include "tests/support/driver/miniport_bench.h"

namespace {

ULONG QueryUlong(kd5510::ndis::MiniportHost& host, kd5510::ndis::MiniportAdapter* adapter, NDIS_OID oid) {
  oid_test::Bytes buffer(4, 0xA5);
  ULONG written = 0, needed = 0;
  EXPECT_EQ(host.QueryInformation(adapter, oid, buffer.data(), 4, &written, &needed), NDIS_STATUS_SUCCESS)
      << std::hex << oid;
  EXPECT_EQ(written, 4u);
  return oid_test::GetLe32(buffer, 0);
}

bool IsLinkStatusRead(const driver_test::SeenTransfer& t) {
  return t.bRequest == kd5510::REQ_REGISTER && t.wValue == kd5510::REG_LINK_STATUS;
}

// The link poll clears the media flag at the first poll that sees the link
// and keeps the speed. The poll's reads are held in the filter until the
// state before the first poll has been looked at; from then on waits are
// shortened so that the next polls come quickly.
TEST(MediaState, ConnectAndLinkSpeedFollowThePoll) {
  kd5510::kernel::testing::VerifierGuard guard;
  driver_test::ChipBench bench;
  driver_test::MiniportBench driver;
  bench.Filter().Hold(IsLinkStatusRead);
  // A held read would keep the poll, and so Halt, waiting.
  struct ReleaseAtExit {
    driver_test::FakeLowerDevice& filter;
    ~ReleaseAtExit() { filter.Release(); }
  } release{bench.Filter()};
  kd5510::ndis::MiniportAdapter* adapter = nullptr;
  ASSERT_EQ(driver.Add(bench.Lower(), 0, &adapter), NDIS_STATUS_SUCCESS);
  kd5510::ndis::MiniportHost& host = driver.Host();
  EXPECT_EQ(QueryUlong(host, adapter, OID_GEN_MEDIA_CONNECT_STATUS), 1u) << "disconnected at start";
  EXPECT_EQ(QueryUlong(host, adapter, OID_GEN_LINK_SPEED), 0u) << "no speed before the first poll";

  auto partner = kd5510::sim::ConnectPartner(bench.Chip());
  kd5510::kernel::SetWaitTimeDivisor(20);
  bench.Filter().Release();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (QueryUlong(host, adapter, OID_GEN_MEDIA_CONNECT_STATUS) != 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(QueryUlong(host, adapter, OID_GEN_MEDIA_CONNECT_STATUS), 0u);
  EXPECT_EQ(QueryUlong(host, adapter, OID_GEN_LINK_SPEED), 1000000u) << "100 Mbit/s";
  host.HaltAdapter(adapter);
}

}  // namespace
