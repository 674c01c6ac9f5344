// The host controller driving the chip model: configuration, vendor
// requests, bulk data, cancel and a surprise removal, end to end.
#include <gtest/gtest.h>

#include "sim/chip.h"
#include "tests/usb/host_controller_fixture.h"

namespace {

using usb_test::BulkUrb;
using usb_test::UrbCall;
using usb_test::VendorUrb;

// Runs the controller against the chip model instead of the fixture's scripted device. SetUp
// replaces the base version, so device_ stays null here and the tests work through chip_. The
// register helpers send the vendor requests a driver would send and wait for each result.
class ChipEndToEndTest : public usb_test::HostControllerTest {
 protected:
  void SetUp() override {
    chip_.PowerOn();
    chip_.SetControlLog(true);
    Attach(chip_);
  }
  // chip_ is a member of this derived class, so it is destroyed before the base's controller_,
  // which was built on it. Resetting the controller here makes it go first, while the chip still
  // exists.
  void TearDown() override { controller_.reset(); }

  NTSTATUS WriteRegister(USHORT number, uint32_t value) {
    // Register values travel low byte first: 0x04000000 becomes 00 00 00 04.
    uint8_t data[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                       static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    auto urb = VendorUrb(0x40, 0x05, number, 0x010F, data, 4);
    return SubmitUrbSync(&urb);
  }
  // The status goes back to the caller and `value` is written even on failure, so check the status
  // first. The index is a parameter so that a test can send a wrong one.
  NTSTATUS ReadRegister(USHORT number, uint32_t* value, USHORT index = 0x0100) {
    uint8_t data[4] = {};
    auto urb = VendorUrb(0xC0, 0x05, number, index, data, 4);
    NTSTATUS status = SubmitUrbSync(&urb);
    *value = data[0] | data[1] << 8 | data[2] << 16 | static_cast<uint32_t>(data[3]) << 24;
    return status;
  }

  kd5510::sim::Kd5510Chip chip_;
};

TEST_F(ChipEndToEndTest, ConfiguresTheChipAndReachesItsRegisters) {
  _URB_CONTROL_FEATURE_REQUEST feature{};
  feature.Hdr.Length = sizeof feature;
  feature.Hdr.Function = URB_FUNCTION_SET_FEATURE_TO_DEVICE;
  feature.FeatureSelector = USB_FEATURE_REMOTE_WAKEUP;
  ASSERT_EQ(SubmitUrbSync(&feature), STATUS_SUCCESS);

  const auto pipes = Configure();
  ASSERT_EQ(pipes.size(), 3u);
  EXPECT_EQ(pipes.at(kd5510::sim::EP_BULK_IN).PipeType, UsbdPipeTypeBulk);
  EXPECT_EQ(pipes.at(kd5510::sim::EP_BULK_OUT).PipeType, UsbdPipeTypeBulk);
  EXPECT_EQ(pipes.at(kd5510::sim::EP_INTERRUPT_IN).PipeType, UsbdPipeTypeInterrupt);

  ASSERT_EQ(WriteRegister(0xE810, 0x04000000), STATUS_SUCCESS);
  EXPECT_EQ(chip_.Register(0xE810), 0x04000000u);
  ASSERT_EQ(WriteRegister(0xE81C, 0x12345678), STATUS_SUCCESS);
  uint32_t value = 0;
  ASSERT_EQ(ReadRegister(0xE81C, &value), STATUS_SUCCESS);
  EXPECT_EQ(value, 0x12345678u);
  // A register read with the write's index is a stall on the chip.
  EXPECT_EQ(ReadRegister(0xE81C, &value, 0x010F), STATUS_UNSUCCESSFUL);

  // The chip saw the setup packets as sent, the write's data little-endian.
  bool sawHaltWrite = false;
  for (const kd5510::sim::ControlRecord& record : chip_.TakeControlLog()) {
    // Matches on the whole setup packet, so the other register traffic in the log is passed over.
    if (test_support::SameSetup(record.setup, {0x40, 0x05, 0xE810, 0x010F, 4})) {
      sawHaltWrite = record.data == std::vector<uint8_t>{0x00, 0x00, 0x00, 0x04};
    }
  }
  EXPECT_TRUE(sawHaltWrite);
}

TEST_F(ChipEndToEndTest, BulkInTransfersTakeTheChipsDataOrEndCancelledOrGone) {
  const auto pipes = Configure();
  std::vector<uint8_t> buffer(16384);
  auto in = BulkUrb(pipes.at(kd5510::sim::EP_BULK_IN).PipeHandle,
                    USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, buffer.data(), 16384);

  // Queued before the read is sent, so the first transfer finds its data waiting.
  chip_.QueueRawInTransfer({0x11, 0x22, 0x33});
  UrbCall call(Lower());
  call.Send(&in);
  ASSERT_EQ(call.Wait(), STATUS_SUCCESS);
  EXPECT_EQ(in.TransferBufferLength, 3u);
  EXPECT_EQ(buffer[2], 0x33);

  // Completion replaced the length with the actual count, 3, so the full size must be set again
  // before the URB is reused.
  in.TransferBufferLength = 16384;
  call.Send(&in);
  // The queued data is used up, so this transfer stays pending until the cancel.
  EXPECT_FALSE(call.Done());
  IoCancelIrp(call.Irp());
  EXPECT_EQ(call.Wait(), STATUS_CANCELLED);

  in.TransferBufferLength = 16384;
  call.Send(&in);
  chip_.Unplug();
  EXPECT_EQ(call.Wait(), STATUS_DEVICE_NOT_CONNECTED);
  uint32_t value = 0;
  EXPECT_EQ(ReadRegister(0xE908, &value), STATUS_DEVICE_NOT_CONNECTED);
}

}  // namespace
