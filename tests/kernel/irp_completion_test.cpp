// Sending and completing IRPs: which completion routines run, who owns the
// IRP afterwards, and the IRPs the I/O manager builds.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/kernel/testing/verifier_guard.h"
#include "tests/kernel/lower_driver.h"

namespace {

using kd5510::kernel::testing::VerifierGuard;
using kernel_test::TestDevice;

// What a completion routine saw.
struct Observed {
  int Calls = 0;
  PDEVICE_OBJECT Device = nullptr;
  NTSTATUS Status = 0;
  KEVENT Done;
  // This default stops completion at the routine and leaves the IRP with the test, which may then
  // free or reuse it. STATUS_SUCCESS lets completion continue to the next routine up.
  NTSTATUS Return = STATUS_MORE_PROCESSING_REQUIRED;

  Observed() { KeInitializeEvent(&Done, NotificationEvent, FALSE); }
};

// Completion routine shared by the tests. `context` must point to an Observed that lives until the
// IRP has completed.
NTSTATUS Observe(PDEVICE_OBJECT device, PIRP irp, PVOID context) {
  auto* observed = static_cast<Observed*>(context);
  observed->Calls++;
  observed->Device = device;
  observed->Status = irp->IoStatus.Status;
  // Read before the event is set: a waiter released by KeSetEvent may destroy the Observed, so
  // nothing in it may be touched afterwards.
  NTSTATUS result = observed->Return;
  KeSetEvent(&observed->Done, IO_NO_INCREMENT, FALSE);
  return result;
}

// Lower dispatch routines.
NTSTATUS g_lowerStatus = STATUS_SUCCESS;
// Completes the IRP inside the dispatch call, so the sender's completion routine has run by the
// time IoCallDriver returns.
NTSTATUS CompleteWithLowerStatus(PDEVICE_OBJECT, PIRP irp) {
  irp->IoStatus.Status = g_lowerStatus;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  // Returns the global and not irp->IoStatus.Status, because after IoCompleteRequest the IRP
  // belongs to someone else and may be gone.
  return g_lowerStatus;
}

// The three BOOLEANs go to IoSetCompletionRoutine as they are. Cancel says whether the IRP's
// cancel flag is set before sending, which is independent of the status the lower driver completes
// with.
struct InvokeCase {
  const char* Name;
  BOOLEAN OnSuccess, OnError, OnCancel;
  NTSTATUS LowerStatus;
  bool Cancel;
  bool Invoked;
};

class CompletionRoutineInvocation : public ::testing::TestWithParam<InvokeCase> {};

TEST_P(CompletionRoutineInvocation, RunsOnlyForTheOutcomesAskedFor) {
  VerifierGuard guard;
  const InvokeCase& c = GetParam();
  TestDevice lower("lower");
  lower.Driver.MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = CompleteWithLowerStatus;
  g_lowerStatus = c.LowerStatus;

  // One stack location is enough: it is for the lower device, and the allocator gets none of its
  // own.
  PIRP irp = IoAllocateIrp(1, FALSE);
  ASSERT_NE(irp, nullptr);
  if (c.Cancel) IoCancelIrp(irp);  // no cancel routine yet: only the flag
  // The sender fills the next location, which IoCallDriver then makes the lower driver's current
  // one. The completion routine is stored there as well, so both must be set before the call.
  IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  Observed observed;
  IoSetCompletionRoutine(irp, Observe, &observed, c.OnSuccess, c.OnError, c.OnCancel);

  if (c.Invoked) {
    IoCallDriver(&lower.Device, irp);
    EXPECT_EQ(observed.Calls, 1);
    EXPECT_EQ(observed.Status, c.LowerStatus);
    // Observe returned STATUS_MORE_PROCESSING_REQUIRED, so the IRP is the test's again and has to
    // be freed here.
    IoFreeIrp(irp);
  } else {
    // Not invoked: completion reaches the top of a driver-allocated IRP,
    // which the verifier reports as an IRP nobody owns.
    kd5510::kernel::testing::VerifierCapture capture;
    IoCallDriver(&lower.Device, irp);
    EXPECT_EQ(observed.Calls, 0);
    EXPECT_TRUE(capture.Saw("nobody owns it")) << capture.Text();
    IoFreeIrp(irp);
  }
}

// A routine runs if one of its flags fits: success by NT_SUCCESS, error by its opposite, cancel by
// the IRP's cancel flag and not by the status. So a cancelled IRP completed with STATUS_SUCCESS
// still satisfies OnCancel, while STATUS_CANCELLED without OnCancel counts as a plain error.
// STATUS_TIMEOUT is 0x102, without the error bits, and therefore a success. The names become test
// name suffixes and must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Table, CompletionRoutineInvocation,
    ::testing::Values(
        InvokeCase{"SuccessAsked", TRUE, FALSE, FALSE, STATUS_SUCCESS, false, true},
        InvokeCase{"SuccessNotAsked", FALSE, TRUE, TRUE, STATUS_SUCCESS, false, false},
        InvokeCase{"ErrorAsked", FALSE, TRUE, FALSE, STATUS_IO_DEVICE_ERROR, false, true},
        InvokeCase{"ErrorNotAsked", TRUE, FALSE, TRUE, STATUS_IO_DEVICE_ERROR, false, false},
        InvokeCase{"CancelAsked", FALSE, FALSE, TRUE, STATUS_CANCELLED, true, true},
        InvokeCase{"CancelledSuccessOnCancelOnly", FALSE, FALSE, TRUE, STATUS_SUCCESS, true,
                   true},
        InvokeCase{"CancelNotAsked", TRUE, FALSE, FALSE, STATUS_CANCELLED, true, false},
        InvokeCase{"WarningIsSuccess", TRUE, FALSE, FALSE, STATUS_TIMEOUT, false, true}),
    [](const ::testing::TestParamInfo<InvokeCase>& info) { return info.param.Name; });

// A middle driver that passes the IRP down and watches its completion.
Observed* g_middleObserved = nullptr;
// A dispatch routine takes no context of the test's, so PassDown finds its target and its observer
// in these two globals. Both point to locals of the running test and must be set again before each
// use.
PDEVICE_OBJECT g_lowerDevice = nullptr;
// The copy must come before the routine is set: it clears the next location's Control flags, and a
// routine set earlier would be lost with them.
NTSTATUS PassDown(PDEVICE_OBJECT, PIRP irp) {
  IoCopyCurrentIrpStackLocationToNext(irp);
  IoSetCompletionRoutine(irp, Observe, g_middleObserved, TRUE, TRUE, TRUE);
  return IoCallDriver(g_lowerDevice, irp);
}

TEST(IrpCompletion, RoutinesRunBottomUpWithTheirOwnDeviceObject) {
  VerifierGuard guard;
  TestDevice lower("lower");
  lower.Driver.MajorFunction[IRP_MJ_DEVICE_CONTROL] = CompleteWithLowerStatus;
  g_lowerStatus = STATUS_IO_DEVICE_ERROR;
  // The stack size of 2 gives an IRP allocated for this device one location for the middle driver
  // and one for the lower. With 1, PassDown would have no next location to fill.
  TestDevice middle("middle", 2);
  middle.Driver.MajorFunction[IRP_MJ_DEVICE_CONTROL] = PassDown;
  Observed middleSaw;
  middleSaw.Return = STATUS_SUCCESS;  // let completion go on upwards
  g_middleObserved = &middleSaw;
  g_lowerDevice = &lower.Device;

  PIRP irp = IoAllocateIrp(middle.Device.StackSize, FALSE);
  ASSERT_NE(irp, nullptr);
  IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_DEVICE_CONTROL;
  Observed topSaw;
  // This routine sits in the middle driver's location and PassDown's in the lower one. Completion
  // starts at the bottom, so it reaches middleSaw first and then topSaw, whose default Return
  // hands the IRP back to the test.
  IoSetCompletionRoutine(irp, Observe, &topSaw, TRUE, TRUE, TRUE);
  IoCallDriver(&middle.Device, irp);

  EXPECT_EQ(middleSaw.Calls, 1);
  EXPECT_EQ(middleSaw.Device, &middle.Device);  // the routine's own device
  EXPECT_EQ(topSaw.Calls, 1);
  // Null is also the initial value of Device, so it means something only together with the call
  // count checked just before.
  EXPECT_EQ(topSaw.Device, nullptr);  // the allocator has no stack location
  EXPECT_EQ(topSaw.Status, STATUS_IO_DEVICE_ERROR);
  IoFreeIrp(irp);
}

TEST(IrpCompletion, MoreProcessingRequiredStopsTheWalkAndKeepsTheIrp) {
  VerifierGuard guard;
  TestDevice lower("lower");
  lower.Driver.MajorFunction[IRP_MJ_DEVICE_CONTROL] = CompleteWithLowerStatus;
  g_lowerStatus = STATUS_SUCCESS;
  TestDevice middle("middle", 2);
  middle.Driver.MajorFunction[IRP_MJ_DEVICE_CONTROL] = PassDown;
  Observed middleSaw;  // returns STATUS_MORE_PROCESSING_REQUIRED
  g_middleObserved = &middleSaw;
  g_lowerDevice = &lower.Device;

  PIRP irp = IoAllocateIrp(middle.Device.StackSize, FALSE);
  ASSERT_NE(irp, nullptr);
  IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_DEVICE_CONTROL;
  Observed topSaw;
  IoSetCompletionRoutine(irp, Observe, &topSaw, TRUE, TRUE, TRUE);
  IoCallDriver(&middle.Device, irp);
  EXPECT_EQ(middleSaw.Calls, 1);
  EXPECT_EQ(topSaw.Calls, 0);

  // The middle driver still holds it (in flight from the top's view) and
  // finishes the completion later.
  kd5510::kernel::testing::VerifierCapture capture;
  // A deliberate early free: the verifier reports it and the IRP stays intact, as the lines below
  // go on using it.
  IoFreeIrp(irp);
  EXPECT_TRUE(capture.Saw("in flight")) << capture.Text();
  // Drops the expected report, so that the later check for no messages covers only the second
  // completion.
  capture.Clear();
  irp->IoStatus.Status = STATUS_SUCCESS;
  // Takes up the walk where the middle driver's routine stopped it, so the next routine to run is
  // the top one.
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  EXPECT_EQ(topSaw.Calls, 1);
  EXPECT_TRUE(capture.Messages().empty()) << capture.Text();
  IoFreeIrp(irp);
}

TEST(IrpCompletion, ReusedIrpGoesDownAgainFresh) {
  VerifierGuard guard;
  TestDevice lower("lower");
  lower.Driver.MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = CompleteWithLowerStatus;
  g_lowerStatus = STATUS_SUCCESS;
  PIRP irp = IoAllocateIrp(1, FALSE);
  ASSERT_NE(irp, nullptr);
  for (int round = 0; round < 3; ++round) {
    // Reuse comes first in the round because it resets the stack locations, and anything set
    // earlier would be wiped. The checks that follow gain their weight from the second round on,
    // when the IRP carries a cancel flag and a routine whose Observed no longer exists.
    IoReuseIrp(irp, STATUS_SUCCESS);
    EXPECT_FALSE(irp->Cancel);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    EXPECT_EQ(next->CompletionRoutine, nullptr);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    Observed observed;
    IoSetCompletionRoutine(irp, Observe, &observed, TRUE, TRUE, TRUE);
    IoCallDriver(&lower.Device, irp);
    EXPECT_EQ(observed.Calls, 1);
    IoCancelIrp(irp);  // a late cancel only sets the flag; the reuse clears it
  }
  IoFreeIrp(irp);
}

TEST(IrpCompletion, UnservedMajorFunctionFailsAsInvalidRequest) {
  VerifierGuard guard;
  TestDevice lower("lower");
  PIRP irp = IoAllocateIrp(1, FALSE);
  ASSERT_NE(irp, nullptr);
  IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_READ;
  Observed observed;
  IoSetCompletionRoutine(irp, Observe, &observed, TRUE, TRUE, TRUE);
  // The request is completed and not merely turned away: the completion routine sees the same
  // status that the call returns.
  EXPECT_EQ(IoCallDriver(&lower.Device, irp), STATUS_INVALID_DEVICE_REQUEST);
  EXPECT_EQ(observed.Status, STATUS_INVALID_DEVICE_REQUEST);
  IoFreeIrp(irp);
}

// A lower driver for built requests: answers a buffered control request by
// reversing its input into the output, or reads an "URB" in Argument1.
struct Request {
  UCHAR Major;
  ULONG Code;
  ULONG InLength;
  ULONG OutLength;
  std::vector<UCHAR> Input;
  PVOID Argument1;
};
// Overwritten by each request, except that Input changes only when there is a system buffer. After
// a request without buffers it still holds the earlier bytes.
Request g_seen;
// Goes into IoStatus.Information as the byte count Answer claims, whatever it really wrote to the
// buffer.
ULONG_PTR g_answerLength = 0;
NTSTATUS g_answerStatus = STATUS_SUCCESS;

NTSTATUS Answer(PDEVICE_OBJECT, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  g_seen.Major = stack->MajorFunction;
  g_seen.Code = stack->Parameters.DeviceIoControl.IoControlCode;
  g_seen.InLength = stack->Parameters.DeviceIoControl.InputBufferLength;
  g_seen.OutLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
  g_seen.Argument1 = stack->Parameters.Others.Argument1;
  if (irp->AssociatedIrp.SystemBuffer != nullptr) {
    auto* buffer = static_cast<UCHAR*>(irp->AssociatedIrp.SystemBuffer);
    // A buffered request uses one system buffer for input and output. The input is saved first,
    // since reversing in place from the buffer itself would read bytes already overwritten. {1, 2,
    // 3, 4} becomes {4, 3, 2, 1}.
    g_seen.Input.assign(buffer, buffer + g_seen.InLength);
    for (ULONG i = 0; i < g_seen.InLength; ++i) buffer[i] = g_seen.Input[g_seen.InLength - 1 - i];
  }
  irp->IoStatus.Status = g_answerStatus;
  irp->IoStatus.Information = g_answerLength;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return g_answerStatus;
}

TEST(BuiltRequest, BufferedRequestCopiesInputAndOutputSetsEventAndStatusBlock) {
  VerifierGuard guard;
  TestDevice lower("lower");
  lower.Driver.MajorFunction[IRP_MJ_DEVICE_CONTROL] = Answer;
  g_answerStatus = STATUS_SUCCESS;
  // One less than the four bytes Answer writes, so 4, 3, 2 come back and the final 1 does not.
  g_answerLength = 3;

  UCHAR input[4] = {1, 2, 3, 4};
  UCHAR output[6];
  std::memset(output, 0xEE, sizeof(output));
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IO_STATUS_BLOCK iosb{};
  // Preset to a value the request does not end with, so that STATUS_SUCCESS later proves the block
  // was written.
  iosb.Status = STATUS_PENDING;
  // Declares 5 of the 6 output bytes, leaving the last as a guard. The I/O manager frees an IRP
  // built this way once it completes, so the test never does. The event and status block must stay
  // valid until then.
  PIRP irp = IoBuildDeviceIoControlRequest(0x90002028, &lower.Device, input, sizeof(input),
                                           output, 5, FALSE, &event, &iosb);
  ASSERT_NE(irp, nullptr);
  EXPECT_EQ(IoCallDriver(&lower.Device, irp), STATUS_SUCCESS);

  EXPECT_EQ(KeReadStateEvent(&event), 1);
  EXPECT_EQ(iosb.Status, STATUS_SUCCESS);
  EXPECT_EQ(iosb.Information, 3u);
  EXPECT_EQ(g_seen.Major, IRP_MJ_DEVICE_CONTROL);
  EXPECT_EQ(g_seen.Code, 0x90002028u);
  EXPECT_EQ(g_seen.InLength, 4u);
  EXPECT_EQ(g_seen.OutLength, 5u);
  EXPECT_EQ(g_seen.Input, (std::vector<UCHAR>{1, 2, 3, 4}));
  // Only the bytes reported come back.
  EXPECT_EQ(std::vector<UCHAR>(output, output + 6),
            (std::vector<UCHAR>{4, 3, 2, 0xEE, 0xEE, 0xEE}));
}

TEST(BuiltRequest, FailedRequestCopiesNoOutput) {
  VerifierGuard guard;
  TestDevice lower("lower");
  lower.Driver.MajorFunction[IRP_MJ_DEVICE_CONTROL] = Answer;
  g_answerStatus = STATUS_IO_DEVICE_ERROR;
  g_answerLength = 0;
  UCHAR input[2] = {7, 8};
  UCHAR output[2] = {0xEE, 0xEE};
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IO_STATUS_BLOCK iosb{};
  PIRP irp = IoBuildDeviceIoControlRequest(0x90002028, &lower.Device, input, 2, output, 2,
                                           FALSE, &event, &iosb);
  ASSERT_NE(irp, nullptr);
  EXPECT_EQ(IoCallDriver(&lower.Device, irp), STATUS_IO_DEVICE_ERROR);
  EXPECT_EQ(iosb.Status, STATUS_IO_DEVICE_ERROR);
  // Answer has left {8, 7} in the system buffer, and none of it reaches the caller.
  EXPECT_EQ(output[0], 0xEE);
}

TEST(BuiltRequest, OverlongInformationIsReportedAndClamped) {
  VerifierGuard guard;
  TestDevice lower("lower");
  lower.Driver.MajorFunction[IRP_MJ_DEVICE_CONTROL] = Answer;
  g_answerStatus = STATUS_SUCCESS;
  g_answerLength = 64;  // more than the 4-byte output buffer
  // Twice the declared 4 bytes, so a copy that runs too far lands in the array, where output[4]
  // shows it.
  UCHAR output[8];
  std::memset(output, 0xEE, sizeof(output));
  UCHAR input[4] = {1, 2, 3, 4};
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IO_STATUS_BLOCK iosb{};
  PIRP irp = IoBuildDeviceIoControlRequest(0x90002028, &lower.Device, input, 4, output, 4,
                                           FALSE, &event, &iosb);
  ASSERT_NE(irp, nullptr);
  kd5510::kernel::testing::VerifierCapture capture;
  IoCallDriver(&lower.Device, irp);
  EXPECT_TRUE(capture.Saw("output buffer holds 4")) << capture.Text();
  // The caller is told the clamped count, not the 64 the driver claimed.
  EXPECT_EQ(iosb.Information, 4u);
  EXPECT_EQ(output[4], 0xEE);
}

// The internal USB submission shape: METHOD_NEITHER, no buffers, an URB in
// Argument1 that must not disturb the control code.
constexpr ULONG kSubmitUrbCode = 0x220003;

// Leaves the IRP in the device's PendingQueue, so a test must point DeviceExtension at one before
// sending.
NTSTATUS PendThenCompleteLater(PDEVICE_OBJECT device, PIRP irp) {
  return kernel_test::QueueIrp(device, irp);
}

TEST(BuiltRequest, InternalRequestCarriesArgumentBesideCode) {
  VerifierGuard guard;
  TestDevice lower("lower");
  lower.Driver.MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = Answer;
  g_answerStatus = STATUS_SUCCESS;
  g_answerLength = 0;
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IO_STATUS_BLOCK iosb{};
  PIRP irp = IoBuildDeviceIoControlRequest(kSubmitUrbCode, &lower.Device, nullptr, 0, nullptr, 0,
                                           TRUE, &event, &iosb);
  ASSERT_NE(irp, nullptr);
  int urb = 0;
  // Set after the build has filled this location with the control code, and before the send.
  // Answer only records the pointer, so any address will do.
  IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = &urb;
  IoCallDriver(&lower.Device, irp);
  EXPECT_EQ(g_seen.Major, IRP_MJ_INTERNAL_DEVICE_CONTROL);
  EXPECT_EQ(g_seen.Code, kSubmitUrbCode);
  EXPECT_EQ(g_seen.Argument1, &urb);
  EXPECT_EQ(iosb.Status, STATUS_SUCCESS);
}

TEST(BuiltRequest, PendingRequestIsWaitedForThroughTheEvent) {
  VerifierGuard guard;
  TestDevice lower("lower");
  kernel_test::PendingQueue queue;
  lower.Device.DeviceExtension = &queue;
  lower.Driver.MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = PendThenCompleteLater;
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IO_STATUS_BLOCK iosb{};
  PIRP irp = IoBuildDeviceIoControlRequest(kSubmitUrbCode, &lower.Device, nullptr, 0, nullptr, 0,
                                           TRUE, &event, &iosb);
  ASSERT_NE(irp, nullptr);
  // While the request is pending, iosb holds no result. The final status is to be read there after
  // the event, not from this return value.
  ASSERT_EQ(IoCallDriver(&lower.Device, irp), STATUS_PENDING);
  EXPECT_EQ(KeReadStateEvent(&event), 0);
  {
    // Completes at DISPATCH_LEVEL, as a DPC would. The scope must close before the wait below,
    // since waiting without a timeout is not allowed at that level.
    kd5510::kernel::ScopedIrql dispatch(DISPATCH_LEVEL);
    ASSERT_TRUE(kernel_test::CompleteOldest(&queue, STATUS_DEVICE_REMOVED));
  }
  EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(iosb.Status, STATUS_DEVICE_REMOVED);
}

TEST(Cancel, PendingIrpIsCompletedByItsCancelRoutine) {
  VerifierGuard guard;
  TestDevice lower("lower");
  kernel_test::PendingQueue queue;
  lower.Device.DeviceExtension = &queue;
  lower.Driver.MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = PendThenCompleteLater;
  PIRP irp = IoAllocateIrp(1, FALSE);
  ASSERT_NE(irp, nullptr);
  IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  Observed observed;
  IoSetCompletionRoutine(irp, Observe, &observed, TRUE, TRUE, TRUE);
  EXPECT_EQ(IoCallDriver(&lower.Device, irp), STATUS_PENDING);
  EXPECT_EQ(observed.Calls, 0);

  // TRUE means a cancel routine was set and has been called. It completes the IRP before
  // IoCancelIrp returns, so the count can be checked without waiting.
  EXPECT_TRUE(IoCancelIrp(irp));
  EXPECT_EQ(observed.Calls, 1);
  EXPECT_EQ(observed.Status, STATUS_CANCELLED);
  // The cancel routine has to unlink the IRP as well as complete it, or the queue would point at
  // freed memory after IoFreeIrp.
  EXPECT_TRUE(IsListEmpty(&queue.Head));
  // IoCancelIrp calls the routine with the cancel spin lock held at DISPATCH_LEVEL. The routine
  // must release it to the saved IRQL, or the thread would stay raised.
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
  IoFreeIrp(irp);
}

TEST(Cancel, CancelBeforeSendingFailsTheIrpAtOnce) {
  VerifierGuard guard;
  TestDevice lower("lower");
  kernel_test::PendingQueue queue;
  lower.Device.DeviceExtension = &queue;
  lower.Driver.MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = PendThenCompleteLater;
  PIRP irp = IoAllocateIrp(1, FALSE);
  ASSERT_NE(irp, nullptr);
  EXPECT_FALSE(IoCancelIrp(irp));  // nothing to call yet
  IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  Observed observed;
  IoSetCompletionRoutine(irp, Observe, &observed, TRUE, TRUE, TRUE);
  // The cancel flag was set before any cancel routine existed, so nobody will call one later. The
  // lower driver has to notice the flag while queueing and complete the IRP itself; otherwise it
  // would stay in the queue.
  IoCallDriver(&lower.Device, irp);
  EXPECT_EQ(observed.Status, STATUS_CANCELLED);
  EXPECT_TRUE(IsListEmpty(&queue.Head));
  IoFreeIrp(irp);
}

}  // namespace
