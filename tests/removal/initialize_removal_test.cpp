// Initialize with the chip pulled out at each of its USB requests, and with
// a pool or IRP allocation failing at each of its allocations (the data
// path's receive slots are allocated there too). Every case ends: Initialize
// fails with a status and leaves nothing, or the adapter runs and Halt ends;
// the ledger is back where it was after each case and at unload.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/kernel/testing/verifier_guard.h"
#include "platform/kernel/verifier.h"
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

constexpr auto kSettle = std::chrono::seconds(5);

class InitializeRemoval : public ::testing::Test {
 protected:
  // The requests Initialize itself makes: counted on a run stopped just
  // after them (the link poll thread, its next step, cannot start), so no
  // worker thread adds its own.
  uint64_t InitializeRequests() {
    ChipBench bench;
    kernel::FailNthThreadCreation(1);
    MiniportAdapter* adapter = nullptr;
    EXPECT_EQ(driver_.Add(bench.Lower(), 0, &adapter), NDIS_STATUS_FAILURE);
    kernel::ClearFaults();
    EXPECT_TRUE(bench.Controller().WaitUntilIdle(kSettle));
    return bench.Removal().Counted();
  }

  // Halts a started adapter, bounded.
  void Halt(MiniportAdapter* adapter, const std::string& what) {
    WithinBound("Halt " + what, [&] { driver_.Host().HaltAdapter(adapter); });
  }

  // What the driver holds besides the adapters: the same after every case.
  static std::string Held() { return kernel::GetLedger().Describe(); }

  kernel::testing::VerifierGuard guard_;
  MiniportBench driver_;
};

TEST_F(InitializeRemoval, ChipPulledOutAtEachRequest) {
  const uint64_t requests = InitializeRequests();
  ASSERT_GT(requests, 10u) << "Initialize reads descriptors, registers and the PHY";
  const std::string held = Held();
  // One more than Initialize makes: the first request of the running adapter.
  for (uint64_t k = 1; k <= requests + 1; ++k) {
    SCOPED_TRACE(testing::Message() << "pulled out at request " << k << " of " << requests);
    ChipBench bench;
    bench.Removal().Arm(k);
    MiniportAdapter* adapter = nullptr;
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    WithinBound("Initialize, pulled out at request " + std::to_string(k),
                [&] { status = driver_.Add(bench.Lower(), 0, &adapter); });
    if (k <= requests) {
      EXPECT_TRUE(bench.Removal().Fired());
      EXPECT_EQ(status, NDIS_STATUS_FAILURE);
      EXPECT_EQ(adapter, nullptr);
    } else if (status == NDIS_STATUS_SUCCESS) {
      // The workers' first requests meet a chip that is gone; Halt still ends.
      const auto until = std::chrono::steady_clock::now() + kSettle;
      while (!bench.Removal().Fired() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      EXPECT_TRUE(bench.Removal().Fired()) << "the running adapter never reached the bus";
      Halt(adapter, "after the chip left");
    }
    EXPECT_TRUE(bench.Controller().WaitUntilIdle(kSettle));
    EXPECT_EQ(bench.Controller().OutstandingIrps(), 0u);
    EXPECT_EQ(Held(), held) << "something of the adapter stayed behind";
  }
  EXPECT_TRUE(driver_.Host().Unload());
}

struct AllocationKnob {
  const char* name;
  void (*arm)(ULONG n);
};

TEST_F(InitializeRemoval, AllocationFailingAtEachAllocation) {
  const AllocationKnob knobs[] = {
      {"pool", [](ULONG n) { kernel::FailNthPoolAllocation(n); }},
      {"IRP", [](ULONG n) { kernel::FailNthIrpAllocation(n); }},
  };
  const std::string held = Held();
  for (const AllocationKnob& knob : knobs) {
    constexpr ULONG kBound = 1000;  // far above what Initialize allocates
    ULONG failed = 0;               // cases whose Initialize failed
    ULONG n = 1;
    for (; n <= kBound; ++n) {
      SCOPED_TRACE(testing::Message() << knob.name << " allocation " << n << " fails");
      ChipBench bench;
      knob.arm(n);
      MiniportAdapter* adapter = nullptr;
      NDIS_STATUS status = NDIS_STATUS_SUCCESS;
      WithinBound(std::string("Initialize with ") + knob.name + " allocation " + std::to_string(n) +
                      " failing",
                  [&] { status = driver_.Add(bench.Lower(), 0, &adapter); });
      // Still armed once Initialize is through: it made fewer allocations.
      const bool beyond = kernel::FaultArmed();
      kernel::ClearFaults();
      if (status == NDIS_STATUS_SUCCESS) {
        ASSERT_NE(adapter, nullptr);
        Halt(adapter, "after an allocation failed");
      } else {
        ++failed;
        EXPECT_EQ(adapter, nullptr);
        EXPECT_FALSE(beyond) << "Initialize failed though no allocation did";
      }
      EXPECT_TRUE(bench.Controller().WaitUntilIdle(kSettle));
      EXPECT_EQ(Held(), held) << "something of the adapter stayed behind";
      if (beyond) break;
    }
    EXPECT_LT(n, kBound) << knob.name << ": the matrix never got past Initialize";
    EXPECT_GT(failed, 0u) << knob.name << ": no failing allocation stopped Initialize";
    std::printf("%s allocations in Initialize: %u, of which %u stopped it\n", knob.name, n - 1,
                failed);
  }
  EXPECT_TRUE(driver_.Host().Unload());
}

}  // namespace
