// The virtual host controller against a scripted bus device: what reaches the
// device, what the client gets back, and where completions run.
#include <gtest/gtest.h>

#include <thread>

#include "tests/usb/host_controller_fixture.h"

namespace {

using kd5510::usb::TransferEvent;
using kd5510::usb::TransferStage;
using kd5510::usb::TransferType;
using usb_test::BulkUrb;
using test_support::ControlCall;
using usb_test::HostControllerTest;
using test_support::kBulkIn;
using test_support::kBulkOut;
using test_support::kInterruptIn;
using test_support::SameSetup;
using usb_test::UrbCall;
using usb_test::VendorUrb;

// Makes a vector from a braced list inside a test macro. The parentheses of the call keep the
// preprocessor from splitting the list at its commas.
std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> bytes) { return bytes; }

TEST_F(HostControllerTest, VendorRequestsReachTheDeviceWithTheirSetupAndData) {
  // One vendor request and what must come of it, on the device's side (expectedSetup) and on the
  // client's (expectedLength).
  struct Case {
    const char* name;
    UCHAR requestTypeBits;  // what the client puts in RequestTypeReservedBits
    bool in;
    USHORT value, index;
    std::vector<uint8_t> data;    // OUT data, or what the device answers
    ULONG length;                 // wLength
    kd5510::UsbSetupPacket expectedSetup;
    ULONG expectedLength;         // TransferBufferLength afterwards
  };
  // The short answer asks for 8 bytes and gets 2: wLength stays 8 in the setup packet while the
  // URB's length becomes 2. In the flags case the client leaves the type bits 0, and the packet
  // must still carry 0xC0.
  const std::vector<Case> cases = {
      {"register read", 0xC0, true, 0xE908, 0x0100, Bytes({0x2D, 0x78, 0x00, 0x00}), 4,
       {0xC0, 0x05, 0xE908, 0x0100, 4}, 4},
      {"register write", 0x40, false, 0xE810, 0x010F, Bytes({0x00, 0x00, 0x00, 0x04}), 4,
       {0x40, 0x05, 0xE810, 0x010F, 4}, 4},
      {"short answer", 0xC0, true, 0x0001, 0x0000, Bytes({0xAA, 0xBB}), 8,
       {0xC0, 0x05, 0x0001, 0x0000, 8}, 2},
      {"type from the transfer flags", 0x00, true, 0x0002, 0x0000, Bytes({1, 2, 3, 4}), 4,
       {0xC0, 0x05, 0x0002, 0x0000, 4}, 4},
      {"no data stage", 0x40, false, 0x1234, 0x0003, {}, 0, {0x40, 0x05, 0x1234, 0x0003, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log grows over all cases, so each case checks for exactly one more entry.
    const size_t before = device_->ControlCalls().size();
    // Filled with 0xEE so that bytes the device did not write cannot pass for its answer.
    std::vector<uint8_t> buffer(c.length, 0xEE);
    if (c.in) {
      device_->SetVendorInData(c.data);
    } else {
      std::copy(c.data.begin(), c.data.end(), buffer.begin());
    }
    auto urb = VendorUrb(c.requestTypeBits, 0x05, c.value, c.index,
                         buffer.empty() ? nullptr : buffer.data(), c.length);
    // With no type bits given, the direction has to come from the transfer flags.
    if (c.requestTypeBits == 0) urb.TransferFlags = USBD_TRANSFER_DIRECTION_IN;
    UrbCall call(Lower());
    // The sender sees STATUS_PENDING even when the transfer has already finished; the real result
    // comes from Wait.
    EXPECT_EQ(call.Send(&urb), STATUS_PENDING);
    EXPECT_EQ(call.Wait(), STATUS_SUCCESS);
    EXPECT_EQ(urb.Hdr.Status, USBD_STATUS_SUCCESS);
    EXPECT_EQ(urb.TransferBufferLength, c.expectedLength);

    const std::vector<ControlCall> calls = device_->ControlCalls();
    ASSERT_EQ(calls.size(), before + 1);
    EXPECT_TRUE(SameSetup(calls.back().setup, c.expectedSetup));
    if (c.in) {
      // Only the bytes reported as transferred are compared; in the short answer the other six are
      // not part of the result.
      EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + c.expectedLength),
                std::vector<uint8_t>(c.data.begin(), c.data.begin() + c.expectedLength));
    } else {
      EXPECT_EQ(calls.back().data, c.data);
    }
  }
}

// Checks the completion's IRQL and thread for three ways of sending. A request sent at
// PASSIVE_LEVEL to an idle default pipe completes on the sender's own thread, while one sent at
// DISPATCH_LEVEL and a refused one complete on another thread.
TEST_F(HostControllerTest, CompletesEveryIrpAtDispatchLevelAndWhereItsSenderCanTell) {
  uint8_t buffer[4] = {};
  auto good = VendorUrb(0xC0, 0x05, 0xE908, 0x0100, buffer, 4);
  auto bad = good;
  // A function code the controller does not know, so the URB is refused instead of being run.
  bad.Hdr.Function = 0x0042;
  struct Case {
    const char* name;
    PVOID urb;
    KIRQL sendLevel;
    bool onSendersThread;  // done before IoCallDriver returns
  };
  const Case cases[] = {
      {"idle default pipe, sent at PASSIVE_LEVEL", &good, PASSIVE_LEVEL, true},
      {"sent at DISPATCH_LEVEL", &good, DISPATCH_LEVEL, false},
      {"refused URB", &bad, PASSIVE_LEVEL, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UrbCall call(Lower());
    NTSTATUS sent = STATUS_SUCCESS;
    bool doneOnReturn = false;
    {
      KIRQL old = PASSIVE_LEVEL;
      // Raising to PASSIVE_LEVEL changes nothing, so one code path serves all cases.
      KeRaiseIrql(c.sendLevel, &old);
      sent = call.Send(c.urb);
      doneOnReturn = call.Done();
      // Lowered again before Wait, because a thread must not block at DISPATCH_LEVEL.
      KeLowerIrql(old);
    }
    EXPECT_EQ(sent, STATUS_PENDING) << "every IRP is pending to its sender";
    call.Wait();
    // The completion ran at DISPATCH_LEVEL, possibly on this very thread, and must leave the
    // sender's level as it was.
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    EXPECT_EQ(call.CompletionIrql(), DISPATCH_LEVEL);
    EXPECT_EQ(call.CompletionThread() == std::this_thread::get_id(), c.onSendersThread);
    // Only a completion on the sender's thread is sure to be done when the send returns. On
    // another thread it may come before or after, so nothing is expected of those cases.
    if (c.onSendersThread) {
      EXPECT_TRUE(doneOnReturn);
    }
    EXPECT_EQ(call.Completions(), 1);
  }
}

// Sends two standard requests that carry no setup packet of their own and checks the packets the
// controller builds from the URB fields.
TEST_F(HostControllerTest, StandardRequestsGoOutAsTheirSetupPackets) {
  _URB_CONTROL_FEATURE_REQUEST feature{};
  feature.Hdr.Length = sizeof feature;
  feature.Hdr.Function = URB_FUNCTION_SET_FEATURE_TO_DEVICE;
  feature.FeatureSelector = USB_FEATURE_REMOTE_WAKEUP;
  EXPECT_EQ(SubmitUrbSync(&feature), STATUS_SUCCESS);

  USB_DEVICE_DESCRIPTOR device{};
  _URB_CONTROL_DESCRIPTOR_REQUEST descriptor{};
  descriptor.Hdr.Length = sizeof descriptor;
  descriptor.Hdr.Function = URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE;
  descriptor.DescriptorType = USB_DEVICE_DESCRIPTOR_TYPE;
  descriptor.TransferBuffer = &device;
  descriptor.TransferBufferLength = sizeof device;
  EXPECT_EQ(SubmitUrbSync(&descriptor), STATUS_SUCCESS);
  // The length is now the actual count, and a device descriptor is 18 bytes long.
  EXPECT_EQ(descriptor.TransferBufferLength, 18u);
  EXPECT_EQ(device.idVendor, 0x1234);

  const std::vector<ControlCall> calls = device_->ControlCalls();
  ASSERT_EQ(calls.size(), 2u);
  // SET_FEATURE (3) to the device, with the feature selector 1 as wValue and no data stage.
  EXPECT_TRUE(SameSetup(calls[0].setup, {0x00, 0x03, 0x0001, 0x0000, 0}));
  // GET_DESCRIPTOR (6) with the descriptor type in the high byte of wValue: type 1, index 0 gives
  // 0x0100.
  EXPECT_TRUE(SameSetup(calls[1].setup, {0x80, 0x06, 0x0100, 0x0000, 18}));
}

// Covers a vendor and a standard request, since both must turn a stall into the same pair of
// statuses.
TEST_F(HostControllerTest, AStallFailsTheRequest) {
  // The script stalls by request code, so one call is needed for the vendor request and one for
  // SET_FEATURE.
  device_->StallRequest(0x05);
  device_->StallRequest(USB_REQUEST_SET_FEATURE);
  uint8_t buffer[4] = {};
  auto vendor = VendorUrb(0xC0, 0x05, 0xE908, 0x0100, buffer, 4);
  EXPECT_EQ(SubmitUrbSync(&vendor), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(vendor.Hdr.Status, USBD_STATUS_STALL_PID);
  // The URB went out with length 4. A stalled request must report that nothing was transferred.
  EXPECT_EQ(vendor.TransferBufferLength, 0u);

  _URB_CONTROL_FEATURE_REQUEST feature{};
  feature.Hdr.Length = sizeof feature;
  feature.Hdr.Function = URB_FUNCTION_SET_FEATURE_TO_DEVICE;
  feature.FeatureSelector = USB_FEATURE_REMOTE_WAKEUP;
  EXPECT_EQ(SubmitUrbSync(&feature), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(feature.Hdr.Status, USBD_STATUS_STALL_PID);
}

// Follows one selection from the client's side, the pipe records and handles, and from the
// device's side, the order of control requests.
TEST_F(HostControllerTest, SelectConfigurationConfiguresTheDeviceAndHandsOutPipes) {
  const std::map<uint8_t, USBD_PIPE_INFORMATION> pipes = Configure();
  ASSERT_EQ(pipes.size(), 3u);
  EXPECT_EQ(pipes.at(kBulkIn).PipeType, UsbdPipeTypeBulk);
  EXPECT_EQ(pipes.at(kBulkOut).PipeType, UsbdPipeTypeBulk);
  EXPECT_EQ(pipes.at(kInterruptIn).PipeType, UsbdPipeTypeInterrupt);
  EXPECT_EQ(pipes.at(kInterruptIn).Interval, 8);
  // From the endpoint descriptor's bytes 00 02, which are 0x0200 in little-endian order.
  EXPECT_EQ(pipes.at(kBulkIn).MaximumPacketSize, 512);
  EXPECT_NE(pipes.at(kBulkIn).PipeHandle, nullptr);
  // Transfers name their pipe by handle alone, so two pipes must not share one.
  EXPECT_NE(pipes.at(kBulkIn).PipeHandle, pipes.at(kBulkOut).PipeHandle);
  EXPECT_NE(pipes.at(kBulkOut).PipeHandle, pipes.at(kInterruptIn).PipeHandle);
  EXPECT_EQ(last_interface_.Class, 0xFF);
  EXPECT_NE(last_interface_.InterfaceHandle, nullptr);
  EXPECT_NE(configuration_handle_, nullptr);

  // The client's two descriptor reads, then the controller's own reads and
  // the standard SET_CONFIGURATION.
  const std::vector<ControlCall> calls = device_->ControlCalls();
  ASSERT_EQ(calls.size(), 5u);
  const uint16_t total = static_cast<uint16_t>(test_support::StandardConfiguration().size());
  // The controller does not rely on the client's copy. It reads the 9-byte header first to learn
  // the total length, then the whole configuration.
  EXPECT_TRUE(SameSetup(calls[2].setup, {0x80, 0x06, 0x0200, 0, 9}));
  EXPECT_TRUE(SameSetup(calls[3].setup, {0x80, 0x06, 0x0200, 0, total}));
  // SET_CONFIGURATION (9) with the value 1, which is the configuration's number in the descriptor.
  EXPECT_TRUE(SameSetup(calls[4].setup, {0x00, 0x09, 0x0001, 0, 0}));
}

TEST_F(HostControllerTest, PipeCountIsWhatTheDeviceDescribes) {
  // bNumEndpoints says 4; three endpoint descriptors follow.
  std::vector<uint8_t> configuration = test_support::StandardConfiguration();
  // Offset 13 is bNumEndpoints: the configuration header takes 9 bytes, and the field is at offset
  // 4 of the interface descriptor.
  configuration[13] = 4;
  Start(configuration);
  EXPECT_EQ(Configure().size(), 3u);
  // The count in the client's record is corrected from the announced 4 to the 3 endpoints found.
  EXPECT_EQ(last_interface_.NumberOfPipes, 3u);

  // bNumEndpoints says 2: the client's record has no room for the third.
  configuration[13] = 2;
  Start(configuration);
  // The selection must fail as a whole and not hand out two of the three pipes.
  Configure(STATUS_INVALID_PARAMETER);
}

TEST_F(HostControllerTest, BulkAndInterruptTransfersMoveDataBothWays) {
  const auto pipes = Configure();
  // Configure has already produced events for its control requests, so the checks below index from
  // here.
  const size_t eventsBefore = Events().size();
  std::vector<uint8_t> frame = {1, 2, 3, 4, 5, 6, 7};
  auto out = BulkUrb(pipes.at(kBulkOut).PipeHandle, USBD_SHORT_TRANSFER_OK, frame.data(),
                     static_cast<ULONG>(frame.size()));
  EXPECT_EQ(SubmitUrbSync(&out), STATUS_SUCCESS);
  ASSERT_EQ(device_->BulkOuts().size(), 1u);
  EXPECT_EQ(device_->BulkOuts()[0].first, kBulkOut);
  EXPECT_EQ(device_->BulkOuts()[0].second, frame);

  // An OUT buffer given by an MDL only.
  MDL mdl;
  // Describes the first 3 of the frame's 7 bytes, so the device must receive 1, 2, 3 and no more.
  MmInitializeMdl(&mdl, frame.data(), 3);
  MmBuildMdlForNonPagedPool(&mdl);
  // The buffer pointer is null, which leaves the MDL as the only source of the data.
  auto outMdl = BulkUrb(pipes.at(kBulkOut).PipeHandle, 0, nullptr, 3);
  outMdl.TransferBufferMDL = &mdl;
  EXPECT_EQ(SubmitUrbSync(&outMdl), STATUS_SUCCESS);
  ASSERT_EQ(device_->BulkOuts().size(), 2u);
  EXPECT_EQ(device_->BulkOuts()[1].second, Bytes({1, 2, 3}));

  for (uint8_t endpoint : {kBulkIn, kInterruptIn}) {
    SCOPED_TRACE(static_cast<int>(endpoint));
    std::vector<uint8_t> buffer(64, 0);
    auto in = BulkUrb(pipes.at(endpoint).PipeHandle,
                      USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, buffer.data(), 64);
    UrbCall call(Lower());
    call.Send(&in);
    // Waits until the device has the transfer. Otherwise the check that it is not done could pass
    // merely because it had not started.
    device_->WaitPendingIn(1);
    EXPECT_FALSE(call.Done()) << "an IN transfer waits for data";
    ASSERT_TRUE(device_->DeliverIn(endpoint, {9, 8, 7}));
    EXPECT_EQ(call.Wait(), STATUS_SUCCESS);
    // The transfer asked for 64 bytes and got 3; a short IN transfer succeeds and reports the
    // actual count.
    EXPECT_EQ(in.TransferBufferLength, 3u);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 3), Bytes({9, 8, 7}));
    EXPECT_EQ(call.CompletionIrql(), DISPATCH_LEVEL);
  }

  // Submission and completion events: OUT data on the submission, IN data
  // on the completion, one id per transfer.
  const std::vector<TransferEvent> events = Events();
  const std::vector<std::vector<uint8_t>> data = EventData();
  // Four transfers with two events each, in order: the frame at offsets 0 and 1, the MDL transfer
  // at 2 and 3, bulk IN at 4 and 5, interrupt IN at 6 and 7.
  ASSERT_EQ(events.size(), eventsBefore + 8);
  const TransferEvent& outSubmit = events[eventsBefore];
  const TransferEvent& outDone = events[eventsBefore + 1];
  EXPECT_EQ(outSubmit.stage, TransferStage::Submission);
  EXPECT_EQ(outSubmit.type, TransferType::Bulk);
  EXPECT_EQ(outSubmit.endpoint, kBulkOut);
  EXPECT_EQ(data[eventsBefore], frame);
  EXPECT_EQ(outDone.stage, TransferStage::Completion);
  EXPECT_EQ(outDone.id, outSubmit.id);
  EXPECT_EQ(outDone.actual, frame.size());
  // The data of an OUT transfer was already shown on the submission and is not repeated on the
  // completion.
  EXPECT_TRUE(data[eventsBefore + 1].empty());
  const TransferEvent& inSubmit = events[eventsBefore + 6];
  const TransferEvent& inDone = events[eventsBefore + 7];
  EXPECT_EQ(inSubmit.type, TransferType::Interrupt);
  EXPECT_EQ(inSubmit.interval, 8);
  EXPECT_TRUE(data[eventsBefore + 6].empty());
  EXPECT_EQ(inDone.id, inSubmit.id);
  EXPECT_NE(inDone.id, outSubmit.id);
  EXPECT_EQ(data[eventsBefore + 7], Bytes({9, 8, 7}));
}

// URBs the controller refuses: each completes with a failure and nothing
// reaches the device.
TEST_F(HostControllerTest, RefusesMalformedUrbsAndWrongPipesWithoutTouchingTheDevice) {
  // Adds an isochronous IN endpoint to the standard three, to have a pipe that can be selected but
  // takes no bulk transfer.
  std::vector<uint8_t> configuration = test_support::StandardConfiguration();
  const std::vector<uint8_t> isochronous = {7, USB_ENDPOINT_DESCRIPTOR_TYPE, 0x85,
                                            USB_ENDPOINT_TYPE_ISOCHRONOUS, 0x00, 0x02, 1};
  configuration.insert(configuration.end(), isochronous.begin(), isochronous.end());
  configuration[13] = 4;
  // The total length must include the added 7 bytes: 39 + 7 = 46, so the low byte is enough.
  configuration[2] = static_cast<uint8_t>(configuration.size());
  Start(configuration);
  const auto stale = Configure();
  const auto pipes = Configure();  // the first selection's handles are stale now
  ASSERT_EQ(pipes.size(), 4u);

  uint8_t buffer[64] = {};
  const ULONG in = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK;
  // One refused request. `status` is the IRP's result and `usbdStatus` what the URB's header holds
  // afterwards; USBD_STATUS_PENDING there means the controller must leave the header unwritten.
  struct Case {
    const char* name;
    URB urb;
    ULONG controlCode;
    bool nullUrb;
    NTSTATUS status;
    USBD_STATUS usbdStatus;
  };
  // Builds a well-formed bulk URB, so that each case below is wrong in just the one respect its
  // name gives.
  auto bulk = [&](USBD_PIPE_HANDLE pipe, ULONG flags) {
    URB urb{};
    urb.UrbBulkOrInterruptTransfer = BulkUrb(pipe, flags, buffer, sizeof buffer);
    return urb;
  };
  // Sets the transfer flags separately from the request type, which allows the two to contradict
  // each other.
  auto vendor = [&](UCHAR type, ULONG flags, PVOID data, ULONG length) {
    URB urb{};
    urb.UrbControlVendorClassRequest = VendorUrb(type, 0x05, 0, 0, data, length);
    urb.UrbControlVendorClassRequest.TransferFlags = flags;
    return urb;
  };
  URB shortHeader = bulk(pipes.at(kBulkOut).PipeHandle, 0);
  // Eight bytes less than the structure the function code calls for.
  shortHeader.UrbHeader.Length = sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER) - 8;
  URB unknown = bulk(pipes.at(kBulkOut).PipeHandle, 0);
  unknown.UrbHeader.Function = 0x0042;
  URB linked = bulk(pipes.at(kBulkOut).PipeHandle, 0);
  // Points at a local that outlives the loop, so the link stays valid in the copies made for the
  // cases.
  linked.UrbBulkOrInterruptTransfer.UrbLink = &unknown;
  URB noBuffer = bulk(pipes.at(kBulkOut).PipeHandle, 0);
  // The length still says 64 bytes, but there is neither a buffer nor an MDL to hold them.
  noBuffer.UrbBulkOrInterruptTransfer.TransferBuffer = nullptr;
  URB unknownFlag = bulk(pipes.at(kBulkOut).PipeHandle, 0x100);
  // wLength has 16 bits, so 65535 is the most it can say; 0x10000 is one more and would be cut to
  // 0.
  URB vendorTooLong = vendor(0x40, 0, buffer, 0x10000);
  // A non-null pointer that the controller never handed out as a handle. It must be told apart
  // from real handles.
  URB notAPipe = bulk(&buffer, 0);

  const std::vector<Case> cases = {
      {"IN on an OUT pipe", bulk(pipes.at(kBulkOut).PipeHandle, in), IOCTL_INTERNAL_USB_SUBMIT_URB,
       false, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER},
      {"OUT on an IN pipe", bulk(pipes.at(kBulkIn).PipeHandle, 0), IOCTL_INTERNAL_USB_SUBMIT_URB,
       false, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER},
      {"OUT on an interrupt IN pipe", bulk(pipes.at(kInterruptIn).PipeHandle, 0),
       IOCTL_INTERNAL_USB_SUBMIT_URB, false, STATUS_INVALID_PARAMETER,
       USBD_STATUS_INVALID_PARAMETER},
      {"isochronous pipe", bulk(pipes.at(0x85).PipeHandle, in), IOCTL_INTERNAL_USB_SUBMIT_URB,
       false, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PIPE_HANDLE},
      {"stale pipe handle", bulk(stale.at(kBulkOut).PipeHandle, 0), IOCTL_INTERNAL_USB_SUBMIT_URB,
       false, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PIPE_HANDLE},
      {"not a pipe handle", notAPipe, IOCTL_INTERNAL_USB_SUBMIT_URB, false,
       STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PIPE_HANDLE},
      {"header length too short", shortHeader, IOCTL_INTERNAL_USB_SUBMIT_URB, false,
       STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER},
      {"unknown function", unknown, IOCTL_INTERNAL_USB_SUBMIT_URB, false,
       STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_URB_FUNCTION},
      {"linked URB", linked, IOCTL_INTERNAL_USB_SUBMIT_URB, false, STATUS_INVALID_PARAMETER,
       USBD_STATUS_INVALID_PARAMETER},
      {"no buffer for the bytes", noBuffer, IOCTL_INTERNAL_USB_SUBMIT_URB, false,
       STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER},
      {"unknown transfer flag", unknownFlag, IOCTL_INTERNAL_USB_SUBMIT_URB, false,
       STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER},
      {"vendor IN type with OUT flags", vendor(0xC0, 0, buffer, 4), IOCTL_INTERNAL_USB_SUBMIT_URB,
       false, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER},
      {"class request as vendor", vendor(0x21, 0, buffer, 4), IOCTL_INTERNAL_USB_SUBMIT_URB,
       false, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER},
      {"vendor data beyond wLength", vendorTooLong, IOCTL_INTERNAL_USB_SUBMIT_URB, false,
       STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER},
      {"another control code", bulk(pipes.at(kBulkOut).PipeHandle, 0), 0x00220007, false,
       STATUS_INVALID_DEVICE_REQUEST, USBD_STATUS_PENDING},
      {"no URB", URB{}, IOCTL_INTERNAL_USB_SUBMIT_URB, true, STATUS_INVALID_PARAMETER,
       USBD_STATUS_PENDING},
  };
  // The two selections have already used the control pipe, so only growth from here on counts.
  const size_t controlBefore = device_->ControlCalls().size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy, because the cases are const and the controller writes the status into the URB.
    URB urb = c.urb;
    urb.UrbHeader.Status = USBD_STATUS_PENDING;  // to see whether it is written
    UrbCall call(Lower());
    // Refusals are reported through the IRP's completion as well; the send itself returns
    // STATUS_PENDING like any other.
    EXPECT_EQ(call.Send(c.nullUrb ? nullptr : &urb, c.controlCode), STATUS_PENDING);
    EXPECT_EQ(call.Wait(), c.status);
    EXPECT_EQ(urb.UrbHeader.Status, c.usbdStatus);
  }
  EXPECT_EQ(device_->ControlCalls().size(), controlBefore);
  EXPECT_TRUE(device_->BulkOuts().empty());
  // Selecting a configuration uses control transfers only, so the bulk and IN counters must still
  // be at zero.
  EXPECT_EQ(device_->InSubmissions(), 0u);
}

// Cancels a transfer that the device holds, then reuses the same call for one that finishes
// normally.
TEST_F(HostControllerTest, CancelEndsAPendingInTransfer) {
  const auto pipes = Configure();
  uint8_t buffer[64];
  auto in = BulkUrb(pipes.at(kBulkIn).PipeHandle,
                    USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, buffer, sizeof buffer);
  UrbCall call(Lower());
  call.Send(&in);
  // Makes sure the cancel meets the transfer inside the device and not on its way there.
  device_->WaitPendingIn(1);
  // IoCancelIrp returns TRUE only when it found a cancel routine to call.
  EXPECT_TRUE(IoCancelIrp(call.Irp()));
  EXPECT_EQ(call.Wait(), STATUS_CANCELLED);
  EXPECT_EQ(in.Hdr.Status, USBD_STATUS_CANCELED);
  EXPECT_EQ(in.TransferBufferLength, 0u);
  // The cancel must reach the device too. A transfer left there could later write into a buffer
  // the client has taken back.
  EXPECT_EQ(device_->PendingIn(), 0u);
  EXPECT_EQ(call.CompletionIrql(), DISPATCH_LEVEL);
  EXPECT_NE(call.CompletionThread(), std::this_thread::get_id())
      << "a cancel completes on the controller's thread, not the canceller's";

  // A finished transfer no longer has a cancel routine.
  auto again = in;
  call.Send(&again);
  device_->WaitPendingIn(1);
  ASSERT_TRUE(device_->DeliverIn(kBulkIn, {1}));
  EXPECT_EQ(call.Wait(), STATUS_SUCCESS);
  EXPECT_FALSE(IoCancelIrp(call.Irp()));
  // The same call object was sent twice, so the count covers both: one completion for the cancel
  // and one for the data.
  EXPECT_EQ(call.Completions(), 2);
}

// Checks who runs the completion of an IN transfer. If the device declares a completion thread of
// its own, the delivering thread runs it directly; if not, it is passed to another thread.
TEST_F(HostControllerTest, InTransfersCompleteOnTheDevicesCompletionThreadWhenItHasOne) {
  const auto pipes = Configure();
  for (const bool ownThread : {false, true}) {
    SCOPED_TRACE(ownThread ? "a device with a completion thread of its own" : "a device without");
    device_->SetCompletionThreadOfItsOwn(ownThread);
    uint8_t buffer[64] = {};
    auto in = BulkUrb(pipes.at(kBulkIn).PipeHandle, USBD_TRANSFER_DIRECTION_IN, buffer, 64);
    UrbCall call(Lower());
    call.Send(&in);
    device_->WaitPendingIn(1);
    std::thread::id deviceThread;
    KIRQL levelAfter = DISPATCH_LEVEL;
    // Delivery gets its own thread so that its id differs from the test's and can be compared with
    // the completion's.
    std::thread device([&] {
      deviceThread = std::this_thread::get_id();
      device_->DeliverIn(kBulkIn, Bytes({1, 2, 3}));
      // Read after the delivery, on the delivering thread, to show that a completion run there at
      // DISPATCH_LEVEL restored the level.
      levelAfter = KeGetCurrentIrql();
    });
    // Joined before deviceThread and levelAfter are read, since the thread writes both without a
    // lock.
    device.join();
    EXPECT_EQ(call.Wait(), STATUS_SUCCESS);
    EXPECT_EQ(in.TransferBufferLength, 3u);
    EXPECT_EQ(buffer[2], 3);
    EXPECT_EQ(call.CompletionIrql(), DISPATCH_LEVEL);
    // Compared with ownThread, so it checks both directions: the same thread in the second pass, a
    // different one in the first.
    EXPECT_EQ(call.CompletionThread() == deviceThread, ownThread);
    EXPECT_EQ(levelAfter, PASSIVE_LEVEL);
    EXPECT_EQ(call.Completions(), 1);
  }

  // A cancel's completion, which the device runs on the cancelling thread,
  // is never run there: that thread may hold locks of its own.
  uint8_t buffer[64] = {};
  // The loop's last pass left the device with a completion thread of its own, the setting in which
  // completions may run directly. The cancel is the exception to it.
  auto in = BulkUrb(pipes.at(kBulkIn).PipeHandle, USBD_TRANSFER_DIRECTION_IN, buffer, 64);
  UrbCall call(Lower());
  call.Send(&in);
  device_->WaitPendingIn(1);
  EXPECT_TRUE(IoCancelIrp(call.Irp()));
  EXPECT_EQ(call.Wait(), STATUS_CANCELLED);
  EXPECT_NE(call.CompletionThread(), std::this_thread::get_id());
  EXPECT_EQ(call.CompletionIrql(), DISPATCH_LEVEL);
}

// Keeps one control transfer in the device with two more queued behind it, then cancels the middle
// one. It must end at once, and the queue must go on with the third.
TEST_F(HostControllerTest, ControlTransfersRunInOrderAndWaitingOnesCanBeCancelled) {
  device_->HoldControl();
  uint8_t first[4] = {}, second[4] = {}, third[4] = {};
  auto a = VendorUrb(0xC0, 0x05, 0x0001, 0x0100, first, 4);
  auto b = VendorUrb(0xC0, 0x05, 0x0002, 0x0100, second, 4);
  auto c = VendorUrb(0xC0, 0x05, 0x0003, 0x0100, third, 4);
  UrbCall callA(Lower()), callB(Lower()), callC(Lower());
  // The first runs on its sender's thread and is held there in the device;
  // the others, sent while it runs, wait for the control thread.
  std::thread sender([&] { callA.Send(&a); });
  // B and C may only be sent once A is in the device, otherwise one of them could take the default
  // pipe first.
  device_->WaitUntilHeld();
  callB.Send(&b);
  callC.Send(&c);

  EXPECT_TRUE(IoCancelIrp(callB.Irp()));
  // Returns while A is still held, so a queued request is cancelled without waiting for the one in
  // front of it.
  EXPECT_EQ(callB.Wait(), STATUS_CANCELLED);
  EXPECT_EQ(b.Hdr.Status, USBD_STATUS_CANCELED);
  EXPECT_EQ(callB.CompletionIrql(), DISPATCH_LEVEL);
  EXPECT_FALSE(callA.Done()) << "the transfer in the device finishes first";

  device_->Release();
  // A was sent from this thread, which is inside the send until the device lets the transfer go.
  sender.join();
  EXPECT_EQ(callA.Wait(), STATUS_SUCCESS);
  EXPECT_EQ(callC.Wait(), STATUS_SUCCESS);
  // C was queued behind A, so it cannot complete on the thread that sent it.
  EXPECT_NE(callC.CompletionThread(), std::this_thread::get_id());
  const std::vector<ControlCall> calls = device_->ControlCalls();
  // The test never calls Configure, so the log holds just A and C.
  ASSERT_EQ(calls.size(), 2u) << "the cancelled request never reached the device";
  EXPECT_EQ(calls[0].setup.wValue, 0x0001);
  EXPECT_EQ(calls[1].setup.wValue, 0x0003);
}

// Sets up each kind of outstanding work before the removal: two IN transfers in the device, a
// control transfer running there and another queued behind it.
TEST_F(HostControllerTest, SurpriseRemovalEndsEverythingPendingAndFailsEverythingNew) {
  const auto pipes = Configure();
  uint8_t inBuffers[2][64];
  auto in0 = BulkUrb(pipes.at(kBulkIn).PipeHandle, USBD_TRANSFER_DIRECTION_IN, inBuffers[0], 64);
  auto in1 = BulkUrb(pipes.at(kInterruptIn).PipeHandle, USBD_TRANSFER_DIRECTION_IN, inBuffers[1],
                     64);
  UrbCall inCall0(Lower()), inCall1(Lower());
  inCall0.Send(&in0);
  inCall1.Send(&in1);
  // Both must be in the device before the removal, since the submission count is checked below.
  device_->WaitPendingIn(2);

  device_->HoldControl();
  uint8_t held[4], waiting[4];
  auto running = VendorUrb(0xC0, 0x05, 0x0001, 0x0100, held, 4);
  auto queued = VendorUrb(0xC0, 0x05, 0x0002, 0x0100, waiting, 4);
  UrbCall runningCall(Lower()), queuedCall(Lower());
  std::thread sender([&] { runningCall.Send(&running); });
  device_->WaitUntilHeld();
  queuedCall.Send(&queued);
  // The held transfer is not in the log yet; it becomes the one additional entry expected at the
  // end.
  const size_t controlBefore = device_->ControlCalls().size();

  // Returns although a control transfer is still held in the device, so the removal does not wait
  // for it.
  controller_->SurpriseRemove();
  EXPECT_TRUE(controller_->Removed());
  EXPECT_EQ(inCall0.Wait(), STATUS_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(inCall1.Wait(), STATUS_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(in0.Hdr.Status, USBD_STATUS_DEVICE_GONE);
  // The queued request ends now, without waiting for the running one to leave the device.
  EXPECT_EQ(queuedCall.Wait(), STATUS_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(queued.Hdr.Status, USBD_STATUS_DEVICE_GONE);

  // New requests of every kind fail the same way, without the device.
  uint8_t buffer[8] = {};
  auto vendor = VendorUrb(0x40, 0x05, 0x0003, 0x010F, buffer, 4);
  auto out = BulkUrb(pipes.at(kBulkOut).PipeHandle, 0, buffer, 8);
  auto in = BulkUrb(pipes.at(kBulkIn).PipeHandle, USBD_TRANSFER_DIRECTION_IN, buffer, 8);
  // The URBs have different types, so the list holds them as plain pointers, which is what Send
  // takes.
  for (auto* urb : std::initializer_list<PVOID>{&vendor, &out, &in}) {
    UrbCall call(Lower());
    EXPECT_EQ(call.Send(urb), STATUS_PENDING);
    EXPECT_EQ(call.Wait(), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(call.CompletionIrql(), DISPATCH_LEVEL);
  }
  // Still the two from before the removal: the new IN request was not passed on.
  EXPECT_EQ(device_->InSubmissions(), 2u);
  EXPECT_TRUE(device_->BulkOuts().empty());

  // The transfer that was inside the device ends when the device answers.
  device_->Release();
  sender.join();
  // It succeeds despite the removal, because the device had the request already and answered it.
  EXPECT_EQ(runningCall.Wait(), STATUS_SUCCESS);
  const std::vector<ControlCall> calls = device_->ControlCalls();
  ASSERT_EQ(calls.size(), controlBefore + 1) << "only the running transfer reached the device";
  EXPECT_EQ(calls.back().setup.wValue, 0x0001);
}

// Here the device itself goes and the controller is not told. It has to learn this from the result
// of the pending transfer and of the next request.
TEST_F(HostControllerTest, ADeviceThatLeavesTheBusEndsItsInTransfersAsGone) {
  const auto pipes = Configure();
  uint8_t buffer[64];
  auto in = BulkUrb(pipes.at(kBulkIn).PipeHandle, USBD_TRANSFER_DIRECTION_IN, buffer, 64);
  UrbCall call(Lower());
  call.Send(&in);
  device_->WaitPendingIn(1);
  device_->Unplug();
  EXPECT_EQ(call.Wait(), STATUS_DEVICE_NOT_CONNECTED);
  // The same pair of statuses as after SurpriseRemove, so a client need not tell the two cases
  // apart.
  EXPECT_EQ(in.Hdr.Status, USBD_STATUS_DEVICE_GONE);
  uint8_t data[4];
  auto vendor = VendorUrb(0xC0, 0x05, 0, 0, data, 4);
  // A request sent after the device has gone must fail with the same status.
  EXPECT_EQ(SubmitUrbSync(&vendor), STATUS_DEVICE_NOT_CONNECTED);
}

// The client's IRP must not be left without a completion when the controller goes away under it.
TEST_F(HostControllerTest, DestroyingTheControllerCompletesWhatIsPendingFirst) {
  const auto pipes = Configure();
  uint8_t buffer[64];
  auto in = BulkUrb(pipes.at(kBulkIn).PipeHandle, USBD_TRANSFER_DIRECTION_IN, buffer, 64);
  UrbCall call(Lower());
  call.Send(&in);
  device_->WaitPendingIn(1);
  // The pending read must be counted as outstanding, or the destructor would have nothing to wait
  // for.
  EXPECT_GE(controller_->OutstandingIrps(), 1u);
  controller_.reset();
  // Checked without waiting: the completion must have run by the time the destructor returned.
  EXPECT_TRUE(call.Done());
  EXPECT_EQ(call.Wait(), STATUS_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(call.Completions(), 1);
}

}  // namespace
