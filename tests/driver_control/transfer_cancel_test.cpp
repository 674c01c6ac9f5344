// Vendor transfers blocked in the lower device, cancelled the way Halt
// cancels them, raced in a loop.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "common/chip_access.h"
#include "driver/control/usb_transfer.h"
#include "platform/kernel/testing/verifier_guard.h"
#include "tests/driver_control/transfer_adapter.h"
#include "tests/support/driver/fake_lower_device.h"

namespace {

using namespace kd5510;

TEST(TransferCancelTest, CancelledTransfersReturnCancelledAndLeaveTheListEmpty) {
  kernel::testing::VerifierGuard guard;
  constexpr int kRounds = 50;
  constexpr int kCallers = 3;
  for (int round = 0; round < kRounds; ++round) {
    driver_test::FakeLowerDevice lower;
    driver_test::TransferAdapter adapter(lower.Device());
    lower.Hold();

    std::vector<NTSTATUS> results(kCallers, STATUS_SUCCESS);
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i) {
      callers.emplace_back([&, i] {
        ULONG value = 0;
        results[i] = ReadRegister32(adapter.Get(), REG_LINK_STATUS, &value);
      });
    }
    while (adapter.TrackedTransfers() < kCallers) std::this_thread::yield();

    CancelControlTransfers(adapter.Get());
    for (std::thread& caller : callers) caller.join();

    for (NTSTATUS status : results) EXPECT_EQ(status, STATUS_CANCELLED) << "round " << round;
    EXPECT_EQ(adapter.TrackedTransfers(), 0u);
    EXPECT_EQ(lower.Pending(), 0u);
  }
}

// A cancel pass racing with transfers that complete on their own: every
// caller gets either the device's answer or the cancelled status, and
// nothing stays tracked or allocated.
TEST(TransferCancelTest, CancelRacingCompletionsLeavesNothingBehind) {
  kernel::testing::VerifierGuard guard;
  constexpr int kRounds = 100;
  for (int round = 0; round < kRounds; ++round) {
    driver_test::FakeLowerDevice lower;
    driver_test::TransferAdapter adapter(lower.Device());

    NTSTATUS results[2] = {STATUS_PENDING, STATUS_PENDING};
    std::thread a([&] { results[0] = WriteRegister32(adapter.Get(), REG_MAC_CONTROL, 1); });
    std::thread b([&] { results[1] = WriteRegister32(adapter.Get(), REG_MAC_CONTROL, 2); });
    CancelControlTransfers(adapter.Get());
    a.join();
    b.join();

    for (NTSTATUS status : results) {
      EXPECT_TRUE(status == STATUS_SUCCESS || status == STATUS_CANCELLED)
          << std::hex << status << " in round " << std::dec << round;
    }
    EXPECT_EQ(adapter.TrackedTransfers(), 0u);
  }
}

}  // namespace
