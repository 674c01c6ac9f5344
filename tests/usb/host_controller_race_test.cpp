// Races on the host controller: cancels against data arrival, and a surprise
// removal against traffic and cancels. Each IRP must complete exactly once,
// with an outcome that fits what happened, and nothing may stay behind (the
// verifier's ledger is checked at the end of each test).
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <thread>

#include "tests/usb/host_controller_fixture.h"

namespace {

using usb_test::BulkUrb;
using usb_test::HostControllerTest;
using test_support::kBulkIn;
using test_support::kBulkOut;
using usb_test::UrbCall;
using usb_test::VendorUrb;

// Holds the racing threads at a common start, so that thread creation time does not decide the
// race. It yields instead of sleeping to wake up quickly.
void SpinUntil(const std::atomic<bool>& go) {
  while (!go.load()) std::this_thread::yield();
}

// A few yields, so that rounds try different interleavings.
void Stagger(int times) {
  for (int i = 0; i < times; ++i) std::this_thread::yield();
}

TEST_F(HostControllerTest, CancelRacingDataArrivalCompletesExactlyOnce) {
  const auto pipes = Configure();
  // Past kRounds only until both outcomes have been seen, so that the race
  // is known to have gone both ways.
  constexpr int kRounds = 400;
  // Bounds the extra rounds, so a race that only ever goes one way ends in a failed expectation
  // below and not in an endless loop.
  constexpr int kMaxRounds = 4000;
  int cancelled = 0;
  int delivered = 0;
  int round = 0;
  for (; round < kMaxRounds && (round < kRounds || cancelled == 0 || delivered == 0); ++round) {
    SCOPED_TRACE(round);
    uint8_t buffer[16] = {};
    auto in = BulkUrb(pipes.at(kBulkIn).PipeHandle,
                      USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, buffer, sizeof buffer);
    UrbCall call(Lower());
    // Prepared before the threads start, because the canceller uses the IRP and may do so before
    // Call runs.
    call.Prepare(&in);
    // Odd rounds let the cancel race the submission itself as well.
    const bool early = round % 2 == 1;
    std::atomic<bool> go{false};
    // Differs from one round to the next, so data left over from the previous round would be
    // noticed.
    const uint8_t mark = static_cast<uint8_t>(round + 1);
    std::thread canceller([&] {
      SpinUntil(go);
      // The two staggers have periods 7 and 3, so their combinations repeat only after 21 rounds.
      Stagger(round % 7);
      IoCancelIrp(call.Irp());
    });
    std::thread deliverer([&] {
      SpinUntil(go);
      Stagger(round % 3);
      // In odd rounds the transfer may not have reached the device yet, so delivery is retried.
      // Done ends the loop when the cancel has won and no transfer will ever be there to take the
      // data.
      while (!call.Done() && !device_->DeliverIn(kBulkIn, {mark, mark})) {
        std::this_thread::yield();
      }
    });
    if (early) {
      go = true;
      call.Call();
    } else {
      call.Call();
      // Even rounds start the race with the transfer already in the device. Odd rounds cannot wait
      // like this, since a cancel that comes early could keep the transfer from ever being pending
      // there.
      device_->WaitPendingIn(1);
      go = true;
    }
    canceller.join();
    deliverer.join();
    const NTSTATUS status = call.Wait();
    ASSERT_EQ(call.Completions(), 1);
    if (status == STATUS_SUCCESS) {
      ++delivered;
      EXPECT_EQ(in.TransferBufferLength, 2u);
      EXPECT_EQ(buffer[0], mark);
    } else {
      ++cancelled;
      ASSERT_EQ(status, STATUS_CANCELLED);
      // A cancelled transfer must report no bytes, even though data was on its way.
      EXPECT_EQ(in.TransferBufferLength, 0u);
    }
    ASSERT_EQ(device_->PendingIn(), 0u) << "a cancelled transfer stays in the device";
  }
  EXPECT_EQ(cancelled + delivered, round);
  EXPECT_GT(cancelled, 0) << "no cancel came before the data in " << round << " rounds";
  EXPECT_GT(delivered, 0) << "no data came before the cancel in " << round << " rounds";
}

TEST_F(HostControllerTest, SurpriseRemovalRacingTrafficAndCancelsCompletesEachIrpOnce) {
  constexpr int kRounds = 60;
  constexpr int kIn = 4;
  constexpr int kVendor = 3;
  constexpr int kOut = 3;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    // Each round needs a new device and controller, because the previous round's controller was
    // removed.
    Start(test_support::StandardConfiguration());
    const auto pipes = Configure();

    // Deques, since push_back and emplace_back leave references to existing elements valid. Each
    // prepared call keeps a pointer to its URB, which a growing vector would move.
    std::deque<URB> urbs;
    std::deque<std::vector<uint8_t>> buffers;
    std::vector<std::unique_ptr<UrbCall>> calls;
    auto add = [&](URB urb) {
      urbs.push_back(urb);
      calls.push_back(std::make_unique<UrbCall>(Lower()));
      calls.back()->Prepare(&urbs.back());
    };
    for (int i = 0; i < kIn; ++i) {
      buffers.emplace_back(32);
      URB urb{};
      urb.UrbBulkOrInterruptTransfer =
          BulkUrb(pipes.at(kBulkIn).PipeHandle, USBD_TRANSFER_DIRECTION_IN, buffers.back().data(),
                  32);
      add(urb);
    }
    for (int i = 0; i < kVendor; ++i) {
      buffers.emplace_back(4);
      URB urb{};
      urb.UrbControlVendorClassRequest =
          VendorUrb(0xC0, 0x05, static_cast<USHORT>(i), 0x0100, buffers.back().data(), 4);
      add(urb);
    }
    for (int i = 0; i < kOut; ++i) {
      buffers.emplace_back(60, static_cast<uint8_t>(i));
      URB urb{};
      urb.UrbBulkOrInterruptTransfer =
          BulkUrb(pipes.at(kBulkOut).PipeHandle, 0, buffers.back().data(), 60);
      add(urb);
    }

    std::atomic<bool> go{false};
    std::thread submitter([&] {
      SpinUntil(go);
      for (auto& call : calls) call->Call();
    });
    std::thread canceller([&] {
      SpinUntil(go);
      // Cancels every second of the ten calls: indices 0 and 2 are bulk IN, 4 and 6 vendor
      // requests, 8 a bulk OUT. Some IRPs may not have been sent yet when their cancel comes.
      for (size_t i = 0; i < calls.size(); i += 2) IoCancelIrp(calls[i]->Irp());
    });
    std::thread deliverer([&] {
      SpinUntil(go);
      // Tries once per IN transfer and ignores a false result, since the transfer may not be there
      // yet or may already have ended.
      for (int i = 0; i < kIn; ++i) device_->DeliverIn(kBulkIn, {1, 2, 3});
    });
    std::thread remover([&] {
      SpinUntil(go);
      controller_->SurpriseRemove();
    });
    go = true;
    submitter.join();
    canceller.join();
    deliverer.join();
    remover.join();

    for (auto& call : calls) {
      const NTSTATUS status = call->Wait();
      // Any of the three outcomes is legal for any call, depending on which thread came first.
      // What matters is that each Wait returns.
      EXPECT_TRUE(status == STATUS_SUCCESS || status == STATUS_CANCELLED ||
                  status == STATUS_DEVICE_NOT_CONNECTED)
          << std::hex << status;
    }
    EXPECT_EQ(device_->PendingIn(), 0u);
    // The controller is destroyed before the completions are counted, so a late second completion
    // would have happened by now and be counted.
    controller_.reset();
    for (auto& call : calls) EXPECT_EQ(call->Completions(), 1);
    calls.clear();
  }
}

}  // namespace
