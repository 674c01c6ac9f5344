// The transfer layer against a lower device that records every URB: the
// setup packets of the register operations, status pass-through, and a
// failed IRP allocation that sends nothing.
#include <gtest/gtest.h>

#include <memory>

#include "common/chip_access.h"
#include "driver/control/usb_transfer.h"
#include "platform/kernel/testing/verifier_guard.h"
#include "tests/driver_control/transfer_adapter.h"
#include "tests/support/driver/fake_lower_device.h"

namespace {

using driver_test::Answer;
using driver_test::SeenTransfer;
using namespace kd5510;

// Declaration order matters: adapter_ is built from lower_.Device(), so lower_ must come first.
// Destruction runs in reverse, so the guard goes last, after the adapter and the lower device.
class UsbTransferTest : public ::testing::Test {
 protected:
  kernel::testing::VerifierGuard guard_;
  driver_test::FakeLowerDevice lower_;
  driver_test::TransferAdapter adapter_{lower_.Device()};
};

TEST_F(UsbTransferTest, ReadRegister32SendsTheRegisterReadSetupAndFillsTheCell) {
  // The device answers low byte first, so 78 56 34 12 must come out as 0x12345678.
  lower_.SetAnswerer([](const SeenTransfer&) { return Answer{STATUS_SUCCESS, {0x78, 0x56, 0x34, 0x12}}; });
  ULONG value = 0;
  ASSERT_EQ(ReadRegister32(adapter_.Get(), REG_LINK_STATUS, &value), STATUS_SUCCESS);
  EXPECT_EQ(value, 0x12345678u);

  const std::vector<SeenTransfer> seen = lower_.Seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Function, URB_FUNCTION_VENDOR_DEVICE);
  EXPECT_EQ(seen[0].TransferFlags, USBD_TRANSFER_DIRECTION_IN);
  // 0xC0 is device to host, vendor type, device recipient; the write below uses 0x40, the same
  // with the direction bit clear.
  EXPECT_EQ(seen[0].bmRequestType, 0xC0);
  EXPECT_EQ(seen[0].bRequest, 0x05);
  EXPECT_EQ(seen[0].wValue, 0xE908);
  EXPECT_EQ(seen[0].wIndex, 0x0100);
  EXPECT_EQ(seen[0].Length, 4u);
}

// No answerer is set here, so the lower device's default answer has to count as success. The value
// 0x04000000 goes out as 00 00 00 04.
TEST_F(UsbTransferTest, WriteRegister32SendsTheValueLittleEndian) {
  ASSERT_EQ(WriteRegister32(adapter_.Get(), REG_MAC_CONTROL, 0x04000000), STATUS_SUCCESS);

  const std::vector<SeenTransfer> seen = lower_.Seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].TransferFlags, USBD_TRANSFER_DIRECTION_OUT);
  EXPECT_EQ(seen[0].bmRequestType, 0x40);
  EXPECT_EQ(seen[0].bRequest, 0x05);
  EXPECT_EQ(seen[0].wValue, 0xE810);
  EXPECT_EQ(seen[0].wIndex, 0x010F);
  EXPECT_EQ(seen[0].OutData, (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x04}));
}

// A PHY read takes two vendor transfers on the same wValue, 0xDE00: a write that selects the
// register, then a read that fetches its contents. Register 1 travels in the third byte of the
// write, which as a little-endian value is 0x00010000.
TEST_F(UsbTransferTest, ReadPhyRegisterSelectsThenReadsAndStoresLowByteFirst) {
  // The direction tells the two steps apart: only the read gets data, and the select gets the
  // default answer.
  lower_.SetAnswerer([](const SeenTransfer& t) {
    if (t.bmRequestType == 0xC0) return Answer{STATUS_SUCCESS, {0x2D, 0x78, 0x00, 0x00}};
    return Answer{};
  });
  UCHAR value[2] = {0, 0};
  ASSERT_EQ(ReadPhyRegister(adapter_.Get(), 1, value), STATUS_SUCCESS);
  EXPECT_EQ(value[0], 0x2D);
  EXPECT_EQ(value[1], 0x78);

  const std::vector<SeenTransfer> seen = lower_.Seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].bmRequestType, 0x40);
  EXPECT_EQ(seen[0].wValue, 0xDE00);
  EXPECT_EQ(seen[0].OutData, (std::vector<uint8_t>{0x00, 0x00, 0x01, 0x00}));
  EXPECT_EQ(seen[1].bmRequestType, 0xC0);
  EXPECT_EQ(seen[1].wValue, 0xDE00);
  EXPECT_EQ(seen[1].wIndex, 0x0100);
}

TEST_F(UsbTransferTest, ReadPhyRegisterStopsWhenTheSelectFails) {
  lower_.SetAnswerer([](const SeenTransfer&) { return Answer{STATUS_DEVICE_NOT_CONNECTED, {}}; });
  // Marker bytes that must survive, showing that a failed select leaves the caller's buffer
  // untouched.
  UCHAR value[2] = {0xAA, 0xBB};
  EXPECT_EQ(ReadPhyRegister(adapter_.Get(), 1, value), STATUS_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(value[0], 0xAA);
  EXPECT_EQ(value[1], 0xBB);
  // The answerer would fail a second transfer as well, so the status alone could not show that the
  // read was skipped; the count does.
  EXPECT_EQ(lower_.Seen().size(), 1u);
}

TEST_F(UsbTransferTest, ALowerDriverFailureReachesTheCallerUnchanged) {
  lower_.SetAnswerer([](const SeenTransfer&) { return Answer{STATUS_PIPE_BROKEN, {}}; });
  ULONG value = 0x11111111;
  EXPECT_EQ(ReadRegister32(adapter_.Get(), REG_MAC_LOW, &value), STATUS_PIPE_BROKEN);
  // A failed transfer must also leave the tracking list, or a later cancel pass would find a stale
  // entry.
  EXPECT_EQ(IsListEmpty(&adapter_.Get()->ControlIrpList), TRUE);
}

TEST_F(UsbTransferTest, NoIrpMeansInsufficientResourcesAndNothingSent) {
  // The failure is armed separately for each path: here for the tracked vendor transfer, below for
  // SubmitUrbSync.
  kernel::FailNthIrpAllocation(1);
  EXPECT_EQ(WriteRegister32(adapter_.Get(), REG_MAC_CONTROL, 0x04000000),
            STATUS_INSUFFICIENT_RESOURCES);

  URB urb{};
  urb.UrbHeader.Length = sizeof(_URB_CONTROL_FEATURE_REQUEST);
  urb.UrbHeader.Function = URB_FUNCTION_SET_FEATURE_TO_DEVICE;
  kernel::FailNthIrpAllocation(1);
  EXPECT_EQ(SubmitUrbSync(adapter_.Get(), &urb), STATUS_INSUFFICIENT_RESOURCES);

  // Checked once for both attempts: neither may reach the lower device or leave an entry in the
  // list.
  EXPECT_TRUE(lower_.Seen().empty());
  EXPECT_EQ(IsListEmpty(&adapter_.Get()->ControlIrpList), TRUE);
}

// The caller must get the status the transfer completed with; STATUS_PENDING here would mean
// SubmitUrbSync returned before completion.
TEST_F(UsbTransferTest, SubmitUrbSyncWaitsForThePendingCompletion) {
  lower_.SetAnswerer([](const SeenTransfer&) { return Answer{STATUS_IO_DEVICE_ERROR, {}}; });
  URB urb{};
  urb.UrbHeader.Length = sizeof(_URB_CONTROL_FEATURE_REQUEST);
  urb.UrbHeader.Function = URB_FUNCTION_SET_FEATURE_TO_DEVICE;
  EXPECT_EQ(SubmitUrbSync(adapter_.Get(), &urb), STATUS_IO_DEVICE_ERROR);
  ASSERT_EQ(lower_.Seen().size(), 1u);
  EXPECT_EQ(lower_.Seen()[0].Function, URB_FUNCTION_SET_FEATURE_TO_DEVICE);
  // Not a tracked transfer: nothing for Halt to cancel.
  EXPECT_EQ(IsListEmpty(&adapter_.Get()->ControlIrpList), TRUE);
}

}  // namespace
