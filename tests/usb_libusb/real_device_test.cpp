// The host controller over a device reached through libusb: the URBs a
// driver sends become usbdevfs requests to the device, with the outcomes
// the virtual bus reports for the same events.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "tests/usb_libusb/real_bus_fixture.h"

namespace {

using test_support::kBulkIn;
using test_support::kBulkOut;
using usb_libusb_test::kAddress;
using usb_libusb_test::RealBusTest;
using usb_test::BulkUrb;
using usb_test::UrbCall;
using usb_test::VendorUrb;

// An IN transfer that ends with fewer bytes than the buffer holds counts as a success with the
// short flag set, as when 3 bytes arrive for a 16384 byte buffer.
constexpr ULONG kInFlags = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK;

// Bounded wait for a condition another thread makes true.
template <typename Condition>
bool Eventually(Condition condition) {
  // The condition is checked before the clock, so one that already holds returns true without
  // sleeping. Ten seconds bound a condition that never comes true.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST_F(RealBusTest, SelectionDetachesTheKernelDriverClaimsTheInterfaceAndGivesItBackAtTheEnd) {
  // The fixture plugged the device in with a kernel driver bound. Without that, the detach and
  // attach counts below would prove nothing.
  ASSERT_TRUE(bus_.Counts(kAddress).driverBound);
  const auto pipes = Configure();
  ASSERT_EQ(pipes.size(), 3u);
  EXPECT_EQ(pipes.at(kBulkIn).PipeType, UsbdPipeTypeBulk);
  EXPECT_EQ(pipes.at(test_support::kInterruptIn).PipeType, UsbdPipeTypeInterrupt);

  // Counts returns a snapshot, so it is taken again after each step that changes the bus.
  kd5510::testing::UsbdevfsCounts held = bus_.Counts(kAddress);
  EXPECT_FALSE(held.driverBound);
  EXPECT_EQ(held.detaches, 1u);
  EXPECT_EQ(held.claimed, std::set<unsigned>{0});
  EXPECT_EQ(held.configurations, 1u);
  // The device's own record of what it detached must agree with what the bus saw, namely interface
  // 0.
  EXPECT_EQ(real_->DetachedInterfaces(), std::vector<int>{0});

  // A second selection lets go of the interface for SET_CONFIGURATION and
  // claims it again; the kernel driver stays off.
  ASSERT_EQ(Configure().size(), 3u);
  held = bus_.Counts(kAddress);
  EXPECT_EQ(held.configurations, 2u);
  EXPECT_EQ(held.detaches, 1u);
  EXPECT_EQ(held.claimed, std::set<unsigned>{0});

  // Called here so the bus can be looked at afterwards. TearDown calls it again, which does
  // nothing because both pointers are already null.
  Close();
  const kd5510::testing::UsbdevfsCounts released = bus_.Counts(kAddress);
  EXPECT_TRUE(released.driverBound);
  EXPECT_EQ(released.attaches, 1u);
  EXPECT_TRUE(released.claimed.empty());
}

TEST_F(RealBusTest, ControlRequestsReachTheDeviceAndAStallIsReportedAsOnTheVirtualBus) {
  ASSERT_EQ(Configure().size(), 3u);
  // The bytes are 0x12345678 in little-endian order, so in[3] below is 0x12 only if all four
  // arrived in place.
  device_.SetVendorInData({0x78, 0x56, 0x34, 0x12});
  uint8_t in[4] = {};
  // The arguments follow the setup packet: request type, request, value, index, then the buffer
  // and its length. 0xC0 is a vendor read from the device and 0x40 a vendor write to it.
  auto read = VendorUrb(0xC0, 0x05, 0xE81C, 0x0100, in, 4);
  ASSERT_EQ(Submit(&read), STATUS_SUCCESS);
  EXPECT_EQ(read.TransferBufferLength, 4u);
  EXPECT_EQ(in[3], 0x12);

  uint8_t out[4] = {1, 2, 3, 4};
  auto write = VendorUrb(0x40, 0x05, 0xE810, 0x010F, out, 4);
  ASSERT_EQ(Submit(&write), STATUS_SUCCESS);

  _URB_CONTROL_FEATURE_REQUEST feature{};
  feature.Hdr.Length = sizeof feature;
  feature.Hdr.Function = URB_FUNCTION_SET_FEATURE_TO_DEVICE;
  feature.FeatureSelector = USB_FEATURE_REMOTE_WAKEUP;
  ASSERT_EQ(Submit(&feature), STATUS_SUCCESS);

  // The stall is set only now and for request 0x07 alone, so the requests above are not affected.
  device_.StallRequest(0x07);
  auto stalled = VendorUrb(0xC0, 0x07, 0, 0, in, 4);
  EXPECT_EQ(Submit(&stalled), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(stalled.Hdr.Status, USBD_STATUS_STALL_PID);
  // A stalled read reports no bytes, although the URB went in with a length of 4.
  EXPECT_EQ(stalled.TransferBufferLength, 0u);

  // The device saw each request as the driver built it, OUT data included.
  bool sawWrite = false;
  bool sawFeature = false;
  for (const test_support::ControlCall& call : device_.ControlCalls()) {
    if (test_support::SameSetup(call.setup, {0x40, 0x05, 0xE810, 0x010F, 4})) {
      sawWrite = call.data == std::vector<uint8_t>{1, 2, 3, 4};
    }
    // SET_FEATURE as it looks on the wire: request type 0x00, request 3, value 1 for remote
    // wakeup, and no index or data. The or keeps a match found earlier in the list.
    sawFeature |= test_support::SameSetup(call.setup, {0x00, 0x03, 1, 0, 0});
  }
  EXPECT_TRUE(sawWrite);
  EXPECT_TRUE(sawFeature);
}

TEST_F(RealBusTest, BulkDataGoesEachWayAndCompletesAtDispatchLevelOnAControllerThread) {
  const auto pipes = Configure();
  ASSERT_EQ(pipes.size(), 3u);
  std::vector<uint8_t> frame(1514);
  // The cast keeps the value modulo 256, so byte 37 is 259 - 256 = 3. Neighbouring bytes differ,
  // so shifted or lost data shows in the comparison.
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7);
  auto send = BulkUrb(pipes.at(kBulkOut).PipeHandle, 0, frame.data(),
                      static_cast<ULONG>(frame.size()));
  ASSERT_EQ(Submit(&send), STATUS_SUCCESS);
  EXPECT_EQ(send.TransferBufferLength, frame.size());
  const auto outs = device_.BulkOuts();
  // One URB must reach the device as one transfer with all 1514 bytes, not as several pieces.
  ASSERT_EQ(outs.size(), 1u);
  EXPECT_EQ(outs[0].first, kBulkOut);
  EXPECT_EQ(outs[0].second, frame);

  std::vector<uint8_t> buffer(16384);
  auto receive = BulkUrb(pipes.at(kBulkIn).PipeHandle, kInFlags, buffer.data(), 16384);
  UrbCall call(Lower());
  call.Send(&receive);
  // Waits until the device holds the IN request. Only then does the check that the call is still
  // open mean anything, and only then is there a transfer for DeliverIn to fill.
  device_.WaitPendingIn(1);
  EXPECT_FALSE(call.Done());
  ASSERT_TRUE(device_.DeliverIn(kBulkIn, {0xAA, 0xBB, 0xCC}));
  ASSERT_EQ(call.Wait(), STATUS_SUCCESS);
  EXPECT_EQ(receive.TransferBufferLength, 3u);
  EXPECT_EQ(buffer[0], 0xAA);
  EXPECT_EQ(buffer[2], 0xCC);
  // Drivers rely on their completion routine running at DISPATCH_LEVEL, and the next check shows
  // that it ran on another thread than the one that sent the URB.
  EXPECT_EQ(call.CompletionIrql(), DISPATCH_LEVEL);
  EXPECT_NE(call.CompletionThread(), std::this_thread::get_id());
  EXPECT_EQ(call.Completions(), 1);
}

TEST_F(RealBusTest, ControlAndBulkOutTransfersInARowEachCompleteOnceWithTheEventThreadRunning) {
  // Each waited transfer is completed by the session's event thread and
  // freed by its caller right after: under the sanitizer a free not
  // ordered after the event thread's last touch shows as a race.
  const auto pipes = Configure();
  ASSERT_EQ(pipes.size(), 3u);
  std::vector<uint8_t> buffer(512);
  // This receive stays pending through all the rounds, so the other transfers start and finish
  // while one is outstanding on the bus.
  auto receive = BulkUrb(pipes.at(kBulkIn).PipeHandle, kInFlags, buffer.data(), 512);
  UrbCall pending(Lower());
  pending.Send(&receive);
  device_.WaitPendingIn(1);

  constexpr int kRounds = 100;
  device_.SetVendorInData({0x78, 0x56, 0x34, 0x12});
  for (int i = 0; i < kRounds; ++i) {
    uint8_t in[4] = {};
    auto read = VendorUrb(0xC0, 0x05, 0xE81C, 0x0100, in, 4);
    ASSERT_EQ(Submit(&read), STATUS_SUCCESS) << i;
    ASSERT_EQ(read.TransferBufferLength, 4u) << i;
    ASSERT_EQ(in[0], 0x78) << i;
    // The first byte carries the round number and the remaining 59 are zero.
    uint8_t frame[60] = {static_cast<uint8_t>(i)};
    auto send = BulkUrb(pipes.at(kBulkOut).PipeHandle, 0, frame, sizeof frame);
    ASSERT_EQ(Submit(&send), STATUS_SUCCESS) << i;
    ASSERT_EQ(send.TransferBufferLength, sizeof frame) << i;
  }
  EXPECT_EQ(device_.BulkOuts().size(), static_cast<size_t>(kRounds));
  // None of the 200 transfers in the loop may have completed the waiting receive. It is then
  // cancelled, so that no URB points at this test's buffer when it goes out of scope.
  EXPECT_FALSE(pending.Done());
  IoCancelIrp(pending.Irp());
  EXPECT_EQ(pending.Wait(), STATUS_CANCELLED);
}

TEST_F(RealBusTest, ACancelledInTransferIsDiscardedOnTheBusAndCompletesOnceCancelled) {
  const auto pipes = Configure();
  ASSERT_EQ(pipes.size(), 3u);
  std::vector<uint8_t> buffer(2048);
  auto receive = BulkUrb(pipes.at(kBulkIn).PipeHandle, kInFlags, buffer.data(), 2048);
  UrbCall call(Lower());
  call.Send(&receive);
  // The cancel must find the transfer on the bus. Sent earlier, it could end the IRP before there
  // was anything to discard, and the count of one below would not hold.
  device_.WaitPendingIn(1);
  IoCancelIrp(call.Irp());
  EXPECT_EQ(call.Wait(), STATUS_CANCELLED);
  EXPECT_EQ(receive.Hdr.Status, USBD_STATUS_CANCELED);
  // The cancel has to reach usbdevfs as a discard. Completing only the IRP would leave the
  // device's request behind, still aimed at the buffer.
  EXPECT_EQ(bus_.Counts(kAddress).discards, 1u);
  // Once the controller is idle no further completion can be under way, so the count that follows
  // is final.
  ASSERT_TRUE(controller_->WaitUntilIdle(std::chrono::seconds(10)));
  EXPECT_EQ(call.Completions(), 1);
  // The device counts the transfer until its completion call returns.
  EXPECT_TRUE(Eventually([this] { return real_->PendingIn() == 0; }));
}

TEST_F(RealBusTest, RemovalWithTransfersPendingEndsEachOnceAsGoneAndFailsLaterOnes) {
  const auto pipes = Configure();
  ASSERT_EQ(pipes.size(), 3u);
  constexpr int kPending = 4;
  std::vector<std::vector<uint8_t>> buffers(kPending, std::vector<uint8_t>(2048));
  // All URBs are built before the first is sent. Sending passes the address of an element, and a
  // later push_back could move the vector's storage while a transfer still uses it.
  std::vector<_URB_BULK_OR_INTERRUPT_TRANSFER> urbs;
  // Held through pointers, so each call keeps its address while the vector grows with others
  // already in flight.
  std::vector<std::unique_ptr<UrbCall>> calls;
  for (int i = 0; i < kPending; ++i) {
    urbs.push_back(BulkUrb(pipes.at(kBulkIn).PipeHandle, kInFlags, buffers[i].data(), 2048));
  }
  for (int i = 0; i < kPending; ++i) {
    calls.push_back(std::make_unique<UrbCall>(Lower()));
    calls.back()->Send(&urbs[i]);
  }
  // All four must be on the bus before the board goes, otherwise some would be refused on sending
  // instead of ended by the removal.
  device_.WaitPendingIn(kPending);

  // The board is pulled: its URBs end with ENODEV, then the bus reports
  // the removal and the host surprise-removes the device.
  device_.Unplug();
  bus_.Unplug(kAddress);
  // This fixture has no host listening for hotplug, so the test itself makes the call that would
  // follow the report.
  controller_->SurpriseRemove();
  for (int i = 0; i < kPending; ++i) {
    EXPECT_EQ(calls[i]->Wait(), STATUS_DEVICE_NOT_CONNECTED) << i;
    EXPECT_EQ(urbs[i].Hdr.Status, USBD_STATUS_DEVICE_GONE) << i;
  }
  uint8_t in[4] = {};
  auto read = VendorUrb(0xC0, 0x05, 0xE81C, 0x0100, in, 4);
  // A request sent after the removal fails with the same status as those that were pending when it
  // happened.
  EXPECT_EQ(Submit(&read), STATUS_DEVICE_NOT_CONNECTED);
  ASSERT_TRUE(controller_->WaitUntilIdle(std::chrono::seconds(10)));
  ASSERT_TRUE(Eventually([this] { return real_->PendingIn() == 0; }));
  // Checked only after both the controller and the device have gone idle, since a second
  // completion could otherwise still arrive after the count was read.
  for (const auto& call : calls) EXPECT_EQ(call->Completions(), 1);
}

TEST_F(RealBusTest, HaltCancelsPendingInTransfersOnTheBusAndTheDeviceClosesCleanly) {
  const auto pipes = Configure();
  ASSERT_EQ(pipes.size(), 3u);
  std::vector<uint8_t> a(512);
  std::vector<uint8_t> b(512);
  auto first = BulkUrb(pipes.at(kBulkIn).PipeHandle, kInFlags, a.data(), 512);
  // The bulk helper serves the interrupt endpoint too, because both kinds share one URB layout and
  // the pipe handle selects the endpoint.
  auto second = BulkUrb(pipes.at(test_support::kInterruptIn).PipeHandle, kInFlags, b.data(), 512);
  UrbCall one(Lower());
  UrbCall two(Lower());
  one.Send(&first);
  two.Send(&second);
  device_.WaitPendingIn(2);
  // What a driver's Halt does with its receive transfers.
  IoCancelIrp(one.Irp());
  IoCancelIrp(two.Irp());
  EXPECT_EQ(one.Wait(), STATUS_CANCELLED);
  EXPECT_EQ(two.Wait(), STATUS_CANCELLED);
  // One discard for each endpoint, so cancelling the first did not stand for both.
  EXPECT_EQ(bus_.Counts(kAddress).discards, 2u);
  Close();
  // Read after Close, when the controller and the device are gone: no request may be left on the
  // bus, and the kernel driver must be back on its interface.
  EXPECT_EQ(bus_.Counts(kAddress).pendingIn, 0u);
  EXPECT_TRUE(bus_.Counts(kAddress).driverBound);
}

}  // namespace
