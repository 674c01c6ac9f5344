// The capture format: the 64-byte record header byte for byte, and a real
// capture of the host controller's traffic decoded by tshark.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/usb/usb_capture.h"
#include "tests/support/process/temp_dir.h"
#include "tests/support/process/tshark.h"
#include "tests/usb/host_controller_fixture.h"

namespace {

using kd5510::testing::FrameWith;
using kd5510::testing::HaveTshark;
using kd5510::usb::CaptureTime;
using kd5510::usb::EncodeCaptureRecord;
using kd5510::usb::TransferEvent;
using kd5510::usb::TransferStage;
using kd5510::usb::TransferType;
using kd5510::usb::UsbCapture;

// The header is compared whole, so a changed field width or byte order fails too. The link type
// 220 sits in the last four bytes, lowest byte first.
TEST(UsbCaptureFormat, FileHeaderNamesTheMemoryMappedUsbLinkType) {
  const std::vector<uint8_t> expected = {0xD4, 0xC3, 0xB2, 0xA1, 2, 0, 4, 0, 0, 0, 0, 0,
                                         0,    0,    0,    0,    0, 0, 4, 0, 220, 0, 0, 0};
  EXPECT_EQ(kd5510::usb::EncodePcapFileHeader(), expected);
}

// Encodes a control submission, the completion of that same transfer and a cancelled interrupt
// transfer. Between them they cover the setup, data and interval fields and two error codes.
TEST(UsbCaptureFormat, RecordsHaveTheSixtyFourByteHeaderThenTheirData) {
  TransferEvent read;
  // Eight different bytes, so a swapped or shortened id would show in the record.
  read.id = 0x1122334455667788;
  read.type = TransferType::Control;
  read.endpoint = 0x80;
  read.hasSetup = true;
  // The 16-bit fields are written low byte first: 0xE908 must come out as 08 E9, and 0x0100 as 00
  // 01.
  read.setup = {0xC0, 0x05, 0xE908, 0x0100, 4};
  read.requested = 4;
  // The seconds need more than 32 bits, so a field cut to four bytes would lose the leading 01.
  // The microseconds are 658188, below one million as a valid time requires.
  const CaptureTime time{0x0102030405, 0x0A0B0C};

  // Bus 3 and device 7 differ so that swapping them would fail; the record holds the device first.
  const std::vector<uint8_t> submission = EncodeCaptureRecord(read, 3, 7, time);
  // An IN submission has nothing to carry yet, so the URB length is 4 but the captured length is
  // 0, and the record ends after its 64 header bytes.
  const std::vector<uint8_t> expectedSubmission = {
      0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,  // id
      'S', 2, 0x80, 7, 3, 0,                           // event, type, endpoint, device, bus
      0, '<',                                          // setup valid, no data (IN submission)
      0x05, 0x04, 0x03, 0x02, 0x01, 0, 0, 0,           // seconds
      0x0C, 0x0B, 0x0A, 0,                             // microseconds
      0x8D, 0xFF, 0xFF, 0xFF,                          // -EINPROGRESS
      4, 0, 0, 0,                                      // URB length
      0, 0, 0, 0,                                      // captured data
      0xC0, 0x05, 0x08, 0xE9, 0x00, 0x01, 0x04, 0x00,  // setup
      0, 0, 0, 0, 0, 0, 0, 0,                          // interval, start frame
      0x00, 0x02, 0, 0,                                // transfer flags: IN
      0, 0, 0, 0};                                     // descriptors
  EXPECT_EQ(submission, expectedSubmission);

  const uint8_t answer[4] = {0x2D, 0x78, 0x00, 0x00};
  // The copy keeps hasSetup and the setup fields, so the checks below prove that the encoder
  // itself leaves them out of a completion.
  TransferEvent done = read;
  done.stage = TransferStage::Completion;
  // A stall that also carries bytes lets one record check both the error code and the data.
  done.status = kd5510::usb_device::UsbStatus::Stall;
  done.actual = 4;
  done.data = answer;
  done.dataLength = 4;
  const std::vector<uint8_t> completion = EncodeCaptureRecord(done, 3, 7, time);
  // 64 header bytes plus 4 of data. This is an ASSERT because the lines below index into the
  // record.
  ASSERT_EQ(completion.size(), 68u);
  EXPECT_EQ(completion[8], 'C');
  EXPECT_EQ(completion[14], '-') << "setup bytes ride on the submission only";
  EXPECT_EQ(completion[15], 0) << "IN data rides on the completion";
  // -32 as a 32-bit little-endian number is E0 FF FF FF.
  EXPECT_EQ(std::vector<uint8_t>(completion.begin() + 28, completion.begin() + 32),
            (std::vector<uint8_t>{0xE0, 0xFF, 0xFF, 0xFF}))
      << "-EPIPE for a stall";
  // The setup field starts at offset 40 and must be zero here, although the event still holds the
  // setup values.
  EXPECT_EQ(std::vector<uint8_t>(completion.begin() + 40, completion.begin() + 48),
            std::vector<uint8_t>(8, 0));
  EXPECT_EQ(std::vector<uint8_t>(completion.begin() + 64, completion.end()),
            std::vector<uint8_t>(answer, answer + 4));

  // Starts from a fresh event, so it has neither setup nor data.
  TransferEvent interrupt;
  interrupt.type = TransferType::Interrupt;
  interrupt.endpoint = 0x83;
  interrupt.interval = 8;
  interrupt.stage = TransferStage::Completion;
  interrupt.status = kd5510::usb_device::UsbStatus::Cancelled;
  const std::vector<uint8_t> cancelled = EncodeCaptureRecord(interrupt, 1, 1, time);
  // Interrupt is encoded as 1, where the control record above has 2.
  EXPECT_EQ(cancelled[9], 1);
  EXPECT_EQ(cancelled[15], 'L') << "a completion without bytes";
  EXPECT_EQ(cancelled[28], 0xFE) << "-ENOENT for a cancel";
  EXPECT_EQ(cancelled[48], 8) << "interval";
}

// The directory does not exist, so Create must fail with a null result and put the path in the
// error text.
TEST(UsbCaptureFile, ReportsAFileItCannotCreate) {
  std::string error;
  EXPECT_EQ(UsbCapture::Create("/nonexistent-dir/capture.pcap", &error), nullptr);
  EXPECT_NE(error.find("/nonexistent-dir/capture.pcap"), std::string::npos) << error;
}

class UsbCaptureDecodeTest : public usb_test::HostControllerTest {
 protected:
  // Overrides the fixture's own set-up with nothing, because the test has to attach the device
  // together with a capture.
  void SetUp() override {}
};

TEST_F(UsbCaptureDecodeTest, TsharkDecodesTheVendorSetupFieldsOfACapture) {
  if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed";
  const kd5510::testing::TempDir dir;
  const std::string path = dir.File("usb-capture.pcap").string();
  std::string error;
  std::unique_ptr<UsbCapture> capture = UsbCapture::Create(path, &error);
  ASSERT_NE(capture, nullptr) << error;

  device_ = std::make_unique<test_support::ScriptedBusDevice>();
  // The capture is passed as a raw pointer and stays owned by the test, so it must outlive the
  // controller.
  Attach(*device_, capture.get());
  // Configuring already produces traffic, which is why the frame count below exceeds the three
  // transfers the test submits itself.
  const auto pipes = Configure();

  device_->SetVendorInData({0x2D, 0x78, 0x00, 0x00});
  uint8_t value[4] = {};
  auto read = usb_test::VendorUrb(0xC0, 0x05, 0xE908, 0x0100, value, 4);
  ASSERT_EQ(SubmitUrbSync(&read), STATUS_SUCCESS);
  // These bytes must turn up as "00000004" in the submission frame, since OUT data travels with
  // the submission.
  uint8_t halt[4] = {0x00, 0x00, 0x00, 0x04};
  auto write = usb_test::VendorUrb(0x40, 0x05, 0xE810, 0x010F, halt, 4);
  ASSERT_EQ(SubmitUrbSync(&write), STATUS_SUCCESS);
  uint8_t frame[6] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6};
  auto out = usb_test::BulkUrb(pipes.at(test_support::kBulkOut).PipeHandle, 0, frame, 6);
  ASSERT_EQ(SubmitUrbSync(&out), STATUS_SUCCESS);
  // The controller goes first, so nothing can add a record while the error is read. The capture is
  // then destroyed before tshark opens the file.
  controller_.reset();
  EXPECT_EQ(capture->Error(), "");
  capture.reset();

  const std::vector<std::string> frames =
      kd5510::testing::ListingFrames(kd5510::testing::TsharkListing(path));
  // Two descriptor reads of the client, two of the controller, the
  // configuration, two vendor requests and one bulk transfer: two records
  // each.
  ASSERT_EQ(frames.size(), 16u);

  // The result points at one of the strings in frames, or is null when no frame matches, hence the
  // ASSERT before it is used.
  const std::string* readSetup =
      FrameWith(frames, {"URB_SUBMIT", "bmRequestType: 0xc0", "Type: Vendor"});
  ASSERT_NE(readSetup, nullptr);
  // tshark prints wIndex in decimal first: 0x0100 is 256 here, and 0x010F is 271 for the write
  // below.
  for (const char* field : {"bRequest: 5", "wValue: 0xe908", "wIndex: 256 (0x0100)", "wLength: 4",
                            "Device: 2", "URB bus id: 1"}) {
    EXPECT_NE(readSetup->find(field), std::string::npos) << field << " in\n" << *readSetup;
  }
  // The read's answer is looked for in the completion, the only record of an IN transfer that has
  // the data.
  EXPECT_NE(FrameWith(frames, {"URB_COMPLETE", "CONTROL response data: 2d780000"}), nullptr);

  const std::string* writeSetup = FrameWith(frames, {"URB_SUBMIT", "bmRequestType: 0x40"});
  ASSERT_NE(writeSetup, nullptr);
  for (const char* field : {"bRequest: 5", "wValue: 0xe810", "wIndex: 271 (0x010f)",
                            "wLength: 4", "00000004"}) {
    EXPECT_NE(writeSetup->find(field), std::string::npos) << field << " in\n" << *writeSetup;
  }
  EXPECT_NE(FrameWith(frames, {"URB_SUBMIT", "bRequest: SET CONFIGURATION"}), nullptr);
  // The six bulk bytes must appear in the submission, while the completion is checked only for its
  // status.
  EXPECT_NE(FrameWith(frames, {"URB_SUBMIT", "URB_BULK", "Endpoint: 0x02", "a1a2a3a4a5a6"}),
            nullptr);
  EXPECT_NE(FrameWith(frames, {"URB_COMPLETE", "URB_BULK", "URB status: Success (0)"}), nullptr);
}

}  // namespace
