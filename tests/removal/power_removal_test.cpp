// OID_PNP_SET_POWER with the chip pulled out at each of the requests the
// set makes, on the way to sleep and back to D0. The set's answer does not
// depend on the chip work (a failure leaves the chip as far as it got), so
// every case answers success at once; the sequence ends at the request that
// met the gone chip, Halt ends, and the ledger is back where it was.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "common/chip_access.h"
#include "driver/datapath/oid_list.h"
#include "platform/kernel/testing/verifier_guard.h"
#include "tests/removal/within_bound.h"
#include "tests/support/driver/chip_bench.h"
#include "tests/support/driver/miniport_bench.h"

namespace {

using driver_test::ChipBench;
using driver_test::MiniportBench;
using kd5510::ndis::MiniportAdapter;
using removal_test::WithinBound;
using test_support::BusRequest;
namespace kernel = kd5510::kernel;

constexpr ULONG kD0 = 1, kD3 = 4;

// The set's own requests: control transfers but the link poll's reads,
// which run on their own schedule.
bool SetRequest(const BusRequest& request) {
  return request.kind == BusRequest::Kind::Control &&
         request.setup.wValue != kd5510::REG_LINK_STATUS;
}

class PowerRemoval : public ::testing::Test {
 protected:
  NDIS_STATUS SetPower(MiniportAdapter* adapter, ULONG state, ULONG* read) {
    UCHAR buffer[4] = {static_cast<UCHAR>(state), 0, 0, 0};
    ULONG needed = 0;
    NDIS_STATUS status = NDIS_STATUS_FAILURE;
    WithinBound("the power set to D" + std::to_string(state - 1), [&] {
      status = driver_.Host().SetInformation(adapter, OID_PNP_SET_POWER, buffer, sizeof buffer,
                                             read, &needed);
    });
    return status;
  }

  // The adapter in `from`, then the set to `to` with the chip pulled at
  // the set's k-th request (0: never); returns how many it made.
  uint64_t SetWithRemoval(ULONG from, ULONG to, uint64_t k) {
    ChipBench bench;
    MiniportAdapter* adapter = nullptr;
    EXPECT_EQ(driver_.Add(bench.Lower(), 0, &adapter), NDIS_STATUS_SUCCESS);
    if (adapter == nullptr) return 0;
    ULONG read = 0;
    if (from != kD0) {
      EXPECT_EQ(SetPower(adapter, from, &read), NDIS_STATUS_SUCCESS);
    }
    bench.Removal().Arm(k, SetRequest);
    EXPECT_EQ(SetPower(adapter, to, &read), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(read, 4u);
    const uint64_t made = bench.Removal().Counted();
    if (k != 0) {
      EXPECT_TRUE(bench.Removal().Fired());
      EXPECT_EQ(made, k) << "the sequence goes on past a chip that is gone";
    }
    WithinBound("Halt", [&] { driver_.Host().HaltAdapter(adapter); });
    EXPECT_TRUE(bench.Controller().WaitUntilIdle(std::chrono::seconds(5)));
    return made;
  }

  kernel::testing::VerifierGuard guard_;
  MiniportBench driver_;
};

TEST_F(PowerRemoval, ChipPulledOutAtEachRequestOfTheSet) {
  const struct {
    const char* name;
    ULONG from, to;
  } sets[] = {{"to sleep", kD0, kD3}, {"back to D0", kD3, kD0}};
  const std::string held = kernel::GetLedger().Describe();
  for (const auto& set : sets) {
    const uint64_t requests = SetWithRemoval(set.from, set.to, 0);
    ASSERT_GT(requests, 1u) << set.name;
    for (uint64_t k = 1; k <= requests; ++k) {
      SCOPED_TRACE(testing::Message() << set.name << ": pulled at request " << k << " of "
                                      << requests);
      SetWithRemoval(set.from, set.to, k);
      EXPECT_EQ(kernel::GetLedger().Describe(), held);
    }
  }
  EXPECT_TRUE(driver_.Host().Unload());
}

// The return to D0 does not use the sequence's result: a chip found gone
// at the wake-on-magic-packet write (the sequence's last transfer) still
// gets the offload step that follows it, which sets again the offloads the
// registry enables (all five settings 3 by the installation defaults).
TEST_F(PowerRemoval, BackToD0WithTheChipGoneAtTheWakeWriteStillSetsTheOffloads) {
  ChipBench bench;
  MiniportAdapter* adapter = nullptr;
  ASSERT_EQ(driver_.Add(bench.Lower(), 0, &adapter), NDIS_STATUS_SUCCESS);
  PADAPTER_CONTEXT context = MiniportBench::Context(adapter);
  ASSERT_EQ(context->OffloadMask, 0x3FFu);
  ULONG read = 0;
  ASSERT_EQ(SetPower(adapter, kD3, &read), NDIS_STATUS_SUCCESS);
  // As a protocol leaves them after turning every offload off.
  context->OffloadMask = 0;
  context->ChecksumCapabilities = {};

  bench.Removal().Arm(1, [](const BusRequest& request) {
    return request.kind == BusRequest::Kind::Control && request.setup.bRequest == kd5510::REQ_VENDOR_WRITE &&
           request.setup.wValue == (kd5510::VENDOR_WAKE_ON_MAGIC & 0xFFFF) &&
           request.setup.wIndex == (kd5510::VENDOR_WAKE_ON_MAGIC >> 16);
  });
  EXPECT_EQ(SetPower(adapter, kD0, &read), NDIS_STATUS_SUCCESS);
  EXPECT_TRUE(bench.Removal().Fired()) << "the sequence never reached the wake write";

  EXPECT_EQ(context->OffloadMask, 0x3FFu);
  EXPECT_EQ(context->ChecksumCapabilities.V4Transmit, 0x1Cu);
  EXPECT_EQ(context->ChecksumCapabilities.V4Receive, 0x1Cu);
  EXPECT_EQ(context->ChecksumCapabilities.V6Transmit, 0x0Cu);
  EXPECT_EQ(context->ChecksumCapabilities.V6Receive, 0x0Cu);

  WithinBound("Halt", [&] { driver_.Host().HaltAdapter(adapter); });
  EXPECT_TRUE(bench.Controller().WaitUntilIdle(std::chrono::seconds(5)));
}

}  // namespace
