// Halt racing with work on the adapter: a control request blocked in a
// transfer, a transfer sent down just before it was tracked, and adapters
// halted right after they started, in loops.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/chip_access.h"
#include "driver/control/adapter_state.h"
#include "driver/control/usb_transfer.h"
#include "tests/support/driver/chip_bench.h"
#include "tests/support/driver/miniport_bench.h"

namespace {

using driver_test::MiniportBench;
using driver_test::RefCountOf;
using driver_test::SeenTransfer;
using kd5510::ndis::MiniportAdapter;
namespace kernel = kd5510::kernel;

bool IsLinkStatusRead(const SeenTransfer& t) {
  return t.bmRequestType == kd5510::VENDOR_REQUEST_IN && t.wValue == kd5510::REG_LINK_STATUS;
}

// A control request as the control device makes one: it holds a count on
// the adapter for as long as it runs. `done` is set before the count goes,
// after a pause, so a Halt that did not wait for the count would return
// before it.
void ControlRequest(PADAPTER_CONTEXT adapter, NTSTATUS* status, std::atomic<bool>* done) {
  ReferenceAdapter(adapter);
  ULONG value = 0;
  *status = ReadRegister32(adapter, kd5510::REG_LINK_STATUS, &value);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  done->store(true);
  DereferenceAdapter(adapter);
}

// True once a vendor transfer is recorded for Halt's cancel pass.
bool TransferTracked(PADAPTER_CONTEXT adapter) {
  KeWaitForSingleObject(&adapter->ControlMutex, Executive, KernelMode, FALSE, nullptr);
  const bool tracked = !IsListEmpty(&adapter->ControlIrpList);
  KeReleaseMutex(&adapter->ControlMutex, FALSE);
  return tracked;
}

TEST(HaltRaceTest, HaltCancelsABlockedRequestAndReturnsOnlyAfterIt) {
  kernel::testing::VerifierGuard guard;
  driver_test::ChipBench bench;
  driver_test::FakeLowerDevice& lower = bench.Filter();
  MiniportBench driver;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    MiniportAdapter* adapter = nullptr;
    ASSERT_EQ(driver.Add(bench.Lower(), 0, &adapter), NDIS_STATUS_SUCCESS);
    PADAPTER_CONTEXT context = MiniportBench::Context(adapter);

    lower.Hold(IsLinkStatusRead);
    NTSTATUS status = STATUS_PENDING;
    std::atomic<bool> done{false};
    std::thread request(ControlRequest, context, &status, &done);
    while (lower.Held() == 0) std::this_thread::yield();
    // The transfer is recorded just after it was sent; a Halt before that
    // would miss it (the next test covers that window).
    while (!TransferTracked(context)) std::this_thread::yield();

    driver.Host().HaltAdapter(adapter);
    EXPECT_TRUE(done.load()) << "Halt returned while the request was still running";
    request.join();
    EXPECT_EQ(status, STATUS_CANCELLED);
    lower.Release();
    EXPECT_EQ(lower.Pending(), 0u);
  }
}

// The request's transfer is running inside the chip, where a cancel cannot
// stop it: Halt's cancel leaves it alone and its wait covers it.
TEST(HaltRaceTest, HaltWaitsForATransferRunningInTheChip) {
  kernel::testing::VerifierGuard guard;
  driver_test::ChipBench bench;
  MiniportBench driver;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    MiniportAdapter* adapter = nullptr;
    ASSERT_EQ(driver.Add(bench.Lower(), 0, &adapter), NDIS_STATUS_SUCCESS);
    PADAPTER_CONTEXT context = MiniportBench::Context(adapter);
    const size_t eventsBefore = bench.Events().size();
    bench.Chip().SetControlLatency(std::chrono::milliseconds(100));

    NTSTATUS status = STATUS_PENDING;
    std::atomic<bool> done{false};
    std::thread request(ControlRequest, context, &status, &done);
    // Wait until the read has gone to the device.
    for (bool inChip = false; !inChip; std::this_thread::yield()) {
      const std::vector<kd5510::usb::TransferEvent> events = bench.Events();
      for (size_t i = eventsBefore; i < events.size(); ++i) {
        inChip = inChip || (events[i].stage == kd5510::usb::TransferStage::Submission &&
                            events[i].setup.wValue == kd5510::REG_LINK_STATUS);
      }
    }

    driver.Host().HaltAdapter(adapter);
    EXPECT_TRUE(done.load()) << "Halt returned while the request was still running";
    request.join();
    EXPECT_EQ(status, STATUS_SUCCESS);
    bench.Chip().SetControlLatency(std::chrono::microseconds(0));
  }
}

// The transfer is in the lower driver's hands but not yet in
// ControlIrpList when Halt walks the list: the cancel misses it, and the
// wait for the count must cover it.
TEST(HaltRaceTest, HaltCoversATransferSentJustBeforeItWasTracked) {
  kernel::testing::VerifierGuard guard;
  driver_test::ChipBench bench;
  driver_test::FakeLowerDevice& lower = bench.Filter();
  MiniportBench driver;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    MiniportAdapter* adapter = nullptr;
    ASSERT_EQ(driver.Add(bench.Lower(), 0, &adapter), NDIS_STATUS_SUCCESS);
    PADAPTER_CONTEXT context = MiniportBench::Context(adapter);

    std::atomic<bool> inWindow{false};
    std::atomic<bool> haltPassedCancel{false};
    // Only the request's own transfer waits: the receive thread dispatches
    // its transfers through the same device meanwhile.
    std::atomic<std::thread::id> requester{};
    lower.SetOnDispatch([&] {
      if (std::this_thread::get_id() != requester.load()) return;
      inWindow.store(true);
      while (!haltPassedCancel.load()) std::this_thread::yield();
    });

    NTSTATUS status = STATUS_PENDING;
    std::atomic<bool> done{false};
    std::thread request([&] {
      requester.store(std::this_thread::get_id());
      ControlRequest(context, &status, &done);
    });
    while (!inWindow.load()) std::this_thread::yield();

    std::thread halt([&] { driver.Host().HaltAdapter(adapter); });
    // Halt has cancelled, woken the threads and dropped its own count when
    // only the request's count is left.
    while (RefCountOf(context) != 1) std::this_thread::yield();
    EXPECT_TRUE(IsListEmpty(&context->ControlIrpList)) << "the transfer was not tracked yet";
    haltPassedCancel.store(true);

    halt.join();
    EXPECT_TRUE(done.load()) << "Halt returned while the request was still running";
    request.join();
    EXPECT_EQ(status, STATUS_SUCCESS) << "the transfer was not cancelled; it completed by itself";
    lower.SetOnDispatch({});
  }
}

// Halt right after Initialize: the worker threads may not have counted
// themselves yet. Nothing may be left and nothing touched after the free
// (the address sanitizer watches the second part).
TEST(HaltRaceTest, InitializeAndHaltInALoop) {
  kernel::testing::VerifierGuard guard;
  driver_test::ChipBench bench;
  MiniportBench driver;
  for (int round = 0; round < 50; ++round) {
    MiniportAdapter* adapter = nullptr;
    ASSERT_EQ(driver.Add(bench.Lower(), 0, &adapter), NDIS_STATUS_SUCCESS);
    driver.Host().HaltAdapter(adapter);
  }
  EXPECT_TRUE(driver.Host().Unload());
}

}  // namespace
