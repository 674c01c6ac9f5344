// The verifier catches each misuse through the failure handler, keeps the
// ledger, and fails allocations on request.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/kernel/kernel.h"
#include "platform/kernel/testing/verifier_guard.h"
#include "tests/kernel/lower_driver.h"

namespace {

using kd5510::kernel::PoolTag;
using kd5510::kernel::ScopedIrql;
using kd5510::kernel::testing::VerifierCapture;
using kd5510::kernel::testing::VerifierGuard;

// Two distinct tags let the tests tell per-tag accounting apart. Reports and the ledger text show
// a tag as its four characters, which is why expectations further down look for KD55 and VMIN.
constexpr ULONG kTagA = PoolTag("KD55");
constexpr ULONG kTagB = PoolTag("VMIN");

// Each test commits one kind of misuse and then searches the captured reports for a telling
// phrase. This works because the captured report does not abort the process: the offending call
// returns, and the test goes on to inspect the state and clean up. guard_ is declared before
// capture_, so the capture is built inside the guard's lifetime and destroyed first.
class Misuse : public ::testing::Test {
 protected:
  VerifierGuard guard_;
  VerifierCapture capture_;

  // Passes if a captured report contains the given part, and prints the whole capture otherwise.
  // It uses EXPECT rather than ASSERT, so a miss does not skip the cleanup that follows in the
  // calling test.
  void ExpectReport(const char* part) {
    EXPECT_TRUE(capture_.Saw(part)) << "expected a report containing \"" << part
                                    << "\"; got:\n"
                                    << capture_.Text();
  }
};

TEST_F(Misuse, BlockingWaitAtDispatchLevel) {
  KEVENT event;
  // The event starts signalled, so the wait has nothing to block on. The report must come from the
  // combination of level and null timeout, and the test cannot hang.
  KeInitializeEvent(&event, NotificationEvent, TRUE);
  {
    ScopedIrql dispatch(DISPATCH_LEVEL);
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
  }
  ExpectReport("blocking wait");
}

TEST_F(Misuse, ZeroTimeoutPollAtDispatchLevelIsAllowed) {
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  LARGE_INTEGER zero;
  // A timeout of zero means test the object and return at once. That is the one form of wait
  // permitted at DISPATCH_LEVEL, so the unsignalled event gives STATUS_TIMEOUT and no report.
  zero.QuadPart = 0;
  {
    ScopedIrql dispatch(DISPATCH_LEVEL);
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
  }
  EXPECT_TRUE(capture_.Messages().empty()) << capture_.Text();
}

TEST_F(Misuse, MutexAcquiredAtDispatchLevel) {
  KMUTEX mutex;
  KeInitializeMutex(&mutex, 0);
  {
    ScopedIrql dispatch(DISPATCH_LEVEL);
    // The mutex is free, yet a null timeout still makes this a blocking wait in principle, and
    // that is what gets reported. The release at the end pairs with this acquisition.
    KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr);
  }
  ExpectReport("blocking wait");
  KeReleaseMutex(&mutex, FALSE);
}

TEST_F(Misuse, SpinLockReleasedAtTheWrongLevel) {
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  KIRQL old;
  KeAcquireSpinLock(&lock, &old);
  // The acquire raised the thread to DISPATCH_LEVEL and saved PASSIVE_LEVEL in old. Dropping the
  // level by hand while the lock is held makes the release below run at the wrong level.
  KeLowerIrql(PASSIVE_LEVEL);
  KeReleaseSpinLock(&lock, old);
  ExpectReport("at PASSIVE_LEVEL");
}

TEST_F(Misuse, SpinLockReleasedWithoutBeingHeld) {
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  {
    // Raising first satisfies the level rule of the FromDpcLevel call, which leaves the unheld
    // lock as the single thing to report.
    ScopedIrql dispatch(DISPATCH_LEVEL);
    KeReleaseSpinLockFromDpcLevel(&lock);
  }
  ExpectReport("is not held");
}

TEST_F(Misuse, SpinLockAcquiredTwiceByOneThread) {
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  KIRQL old;
  KeAcquireSpinLock(&lock, &old);
  // An ordinary spin lock would spin here forever, waiting for its own thread. The test reaches
  // the next line only if the second acquire is reported and then returns. One release at the end
  // undoes the first acquire.
  KeAcquireSpinLockAtDpcLevel(&lock);
  ExpectReport("already holds");
  KeReleaseSpinLock(&lock, old);
}

TEST_F(Misuse, AtDpcLevelCallsBelowDispatch) {
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  // The AtDpcLevel variants do not raise the level themselves but require the caller to be at
  // DISPATCH_LEVEL already. The test stays at PASSIVE_LEVEL, so acquire and release must both
  // complain, each naming its own function.
  KeAcquireSpinLockAtDpcLevel(&lock);
  ExpectReport("KeAcquireSpinLockAtDpcLevel");
  capture_.Clear();
  KeReleaseSpinLockFromDpcLevel(&lock);
  ExpectReport("KeReleaseSpinLockFromDpcLevel");
}

TEST_F(Misuse, LoweringAboveTheCurrentLevel) {
  // From PASSIVE_LEVEL this would be a raise disguised as a lower. Besides the report, the level
  // has to stay where it was.
  KeLowerIrql(DISPATCH_LEVEL);
  ExpectReport("KeLowerIrql");
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

TEST_F(Misuse, MutexReleasedByAThreadThatDoesNotHoldIt) {
  KMUTEX mutex;
  KeInitializeMutex(&mutex, 0);
  KeReleaseMutex(&mutex, FALSE);
  ExpectReport("is not held");
}

TEST_F(Misuse, WaitOnAnUninitialisedEvent) {
  KEVENT event;
  // Zeroing gives the event known contents instead of stack leftovers, while KeInitializeEvent has
  // still not run on it.
  std::memset(&event, 0, sizeof(event));
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  // The zero timeout keeps the test from hanging should the wait go ahead after the report.
  KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &zero);
  ExpectReport("not an initialised");
  // The wait's report could also contain the longer phrase expected below, so it is cleared first.
  // Otherwise the KeSetEvent check might pass on a message left by the wait.
  capture_.Clear();
  KeSetEvent(&event, IO_NO_INCREMENT, FALSE);
  ExpectReport("not an initialised event");
}

// A dispatch routine that completes its IRP twice. The second call still has an IRP to act on
// because the sender's completion routine, Keep, holds on to it after the first.
NTSTATUS CompleteTwice(PDEVICE_OBJECT, PIRP irp) {
  irp->IoStatus.Status = STATUS_SUCCESS;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return STATUS_SUCCESS;
}

// Returning STATUS_MORE_PROCESSING_REQUIRED stops completion processing and hands the IRP back to
// the test that allocated it. That is why the tests using this routine call IoFreeIrp themselves.
NTSTATUS Keep(PDEVICE_OBJECT, PIRP, PVOID) { return STATUS_MORE_PROCESSING_REQUIRED; }

TEST_F(Misuse, IrpCompletedTwice) {
  kernel_test::TestDevice lower("lower");
  lower.Driver.MajorFunction[IRP_MJ_DEVICE_CONTROL] = CompleteTwice;
  PIRP irp = IoAllocateIrp(1, FALSE);
  ASSERT_NE(irp, nullptr);
  // The next stack location becomes the lower driver's current one, and its MajorFunction selects
  // the entry of the dispatch table that IoCallDriver runs. It must be filled in before the call.
  IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_DEVICE_CONTROL;
  IoSetCompletionRoutine(irp, Keep, nullptr, TRUE, TRUE, TRUE);
  IoCallDriver(&lower.Device, irp);
  ExpectReport("completed twice");
  IoFreeIrp(irp);
}

TEST_F(Misuse, IrpFreedWhileInFlight) {
  kernel_test::TestDevice lower("lower");
  kernel_test::PendingQueue queue;
  lower.Device.DeviceExtension = &queue;
  lower.Driver.MajorFunction[IRP_MJ_DEVICE_CONTROL] = kernel_test::QueueIrp;
  PIRP irp = IoAllocateIrp(1, FALSE);
  ASSERT_NE(irp, nullptr);
  IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_DEVICE_CONTROL;
  IoSetCompletionRoutine(irp, Keep, nullptr, TRUE, TRUE, TRUE);
  IoCallDriver(&lower.Device, irp);
  // The queue still holds the IRP, so this free comes too early. It must leave the IRP allocated,
  // since the cancel and the second free below use it again.
  IoFreeIrp(irp);
  ExpectReport("while it is in flight");
  // Clean up the proper way.
  IoCancelIrp(irp);
  // Completion after the cancel ends in Keep, which leaves the IRP with the test, so this free is
  // the proper one.
  IoFreeIrp(irp);
}

TEST_F(Misuse, IrpCompletedWithItsCancelRoutineSet) {
  kernel_test::TestDevice lower("lower");
  kernel_test::PendingQueue queue;
  lower.Device.DeviceExtension = &queue;
  lower.Driver.MajorFunction[IRP_MJ_DEVICE_CONTROL] = kernel_test::QueueIrp;
  PIRP irp = IoAllocateIrp(1, FALSE);
  ASSERT_NE(irp, nullptr);
  IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_DEVICE_CONTROL;
  IoSetCompletionRoutine(irp, Keep, nullptr, TRUE, TRUE, TRUE);
  IoCallDriver(&lower.Device, irp);
  // A careless completer: takes it off the queue but leaves the routine.
  RemoveEntryList(&irp->Tail.Overlay.ListEntry);
  irp->IoStatus.Status = STATUS_SUCCESS;
  // A driver has to clear the cancel routine before completing. Otherwise a later cancel could run
  // the routine on an IRP the driver no longer owns. Nothing here calls IoSetCancelRoutine, so the
  // routine is still set at this point.
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  ExpectReport("cancel routine still set");
  IoFreeIrp(irp);
}

TEST_F(Misuse, IrpSentWithNoStackLocationLeft) {
  kernel_test::TestDevice lower("lower");
  PIRP irp = IoAllocateIrp(1, FALSE);
  ASSERT_NE(irp, nullptr);
  // The IRP has room for one driver, and this step uses that location up. IoCallDriver would need
  // a second one, which does not exist.
  IoSetNextIrpStackLocation(irp);  // as if one driver had used it already
  IoCallDriver(&lower.Device, irp);
  ExpectReport("no stack location left");
  // Moves the stack position back by one, undoing the manual advance before the IRP is freed.
  IoSkipCurrentIrpStackLocation(irp);
  IoFreeIrp(irp);
}

TEST_F(Misuse, IrpFreedTwice) {
  PIRP irp = IoAllocateIrp(2, FALSE);
  ASSERT_NE(irp, nullptr);
  IoFreeIrp(irp);
  IoFreeIrp(irp);
  ExpectReport("freed twice");
}

TEST_F(Misuse, PoolFreedTwice) {
  PVOID block = ExAllocatePoolWithTag(NonPagedPool, 16, kTagA);
  ASSERT_NE(block, nullptr);
  ExFreePoolWithTag(block, kTagA);
  // The tag matches the allocation, so a wrong tag cannot be the cause of this report, only the
  // block no longer being allocated.
  ExFreePoolWithTag(block, kTagA);
  ExpectReport("not an allocated pool block");
}

TEST_F(Misuse, UnknownPoolFreed) {
  int local = 0;
  // A stack address never came from the pool, so it must be recognised as foreign. The null case
  // is checked separately because it has its own message.
  ExFreePool(&local);
  ExpectReport("not an allocated pool block");
  capture_.Clear();
  ExFreePool(nullptr);
  ExpectReport("null pointer");
}

TEST_F(Misuse, PoolFreedUnderAnotherTag) {
  PVOID block = ExAllocatePoolWithTag(NonPagedPool, 16, kTagA);
  ASSERT_NE(block, nullptr);
  ExFreePoolWithTag(block, kTagB);
  ExpectReport("allocated with tag 'KD55'");
  ExFreePoolWithTag(block, kTagA);  // still allocated: the bad free did nothing
}

TEST_F(Misuse, PagedPoolAtDispatchLevel) {
  PVOID block = nullptr;
  {
    ScopedIrql dispatch(DISPATCH_LEVEL);
    // Touching paged memory can fault, which is not allowed at DISPATCH_LEVEL. The pointer is
    // declared outside the scope so that the block can be freed after the level has dropped again.
    block = ExAllocatePoolWithTag(PagedPool, 16, kTagA);
  }
  ExpectReport("PagedPool");
  ExFreePool(block);
}

TEST_F(Misuse, LookasideDeletedWithEntriesOut) {
  NPAGED_LOOKASIDE_LIST list;
  ExInitializeNPagedLookasideList(&list, nullptr, nullptr, 0, 64, kTagB, 0);
  // One entry is taken and not given back, which is the 1 in the expected report. Once the list is
  // deleted, the entry can no longer be returned to it, so the test frees it straight to the pool.
  PVOID entry = ExAllocateFromNPagedLookasideList(&list);
  ASSERT_NE(entry, nullptr);
  ExDeleteNPagedLookasideList(&list);
  ExpectReport("1 entries still allocated");
  ExFreePool(entry);
}

// Returns with the level still raised, and returning from the start routine ends the thread.
VOID EndAtDispatch(PVOID) {
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
}

// The context is the mutex itself. The routine takes it and returns without a release, so the
// thread ends as its owner.
VOID EndHoldingMutex(PVOID context) {
  KeWaitForSingleObject(context, Executive, KernelMode, FALSE, nullptr);
}

// Runs a routine on a system thread and returns once that thread has ended, so a report made at
// thread end is there to be checked. It returns void because the ASSERT macros need that. A failed
// ASSERT leaves this helper, not the calling test.
void RunThreadToEnd(PKSTART_ROUTINE routine, PVOID context) {
  HANDLE handle = nullptr;
  ASSERT_EQ(PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, routine,
                                 context),
            STATUS_SUCCESS);
  PVOID thread = nullptr;
  ASSERT_EQ(ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode,
                                      &thread, nullptr),
            STATUS_SUCCESS);
  // The object reference taken above keeps the thread object alive, so the handle can go before
  // the wait.
  ZwClose(handle);
  KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr);
  ObDereferenceObject(thread);
}

TEST_F(Misuse, ThreadEndingAtDispatchLevel) {
  RunThreadToEnd(EndAtDispatch, nullptr);
  ExpectReport("system thread ended at DISPATCH_LEVEL");
}

TEST_F(Misuse, ThreadEndingWithAMutexHeld) {
  KMUTEX mutex;
  KeInitializeMutex(&mutex, 0);
  // The mutex is a local of this test, which works because the helper does not return until the
  // thread using it has ended.
  RunThreadToEnd(EndHoldingMutex, &mutex);
  ExpectReport("holding a kernel mutex");
}

TEST_F(Misuse, UnknownHandleClosed) {
  ZwClose(reinterpret_cast<HANDLE>(0x7FF0));
  ExpectReport("not open");
}

// Kept out of the Misuse fixture, since this test is about the handler used when none is
// installed. The threadsafe style starts the child by running the test binary afresh instead of
// continuing from a bare fork. The pattern leaves room for the address, which varies from run to
// run.
TEST(VerifierDefault, MisuseAbortsWithAClearMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        kd5510::kernel::SetVerifierFailureHandler(nullptr);
        int local = 0;
        ExFreePool(&local);
      },
      "kernel verifier: ExFreePool of .* not an allocated pool block");
}

TEST(Ledger, CountsPoolPerTagAndReportsLeaks) {
  VerifierGuard guard;
  PVOID a1 = ExAllocatePoolWithTag(NonPagedPool, 100, kTagA);
  PVOID a2 = ExAllocatePoolWithTag(NonPagedPool, 28, kTagA);
  PVOID b1 = ExAllocatePoolWithTag(NonPagedPool, 16384, kTagB);
  ASSERT_TRUE(a1 && a2 && b1);
  // Bytes are the requested sizes added up per tag: 100 + 28 = 128 in two blocks for KD55, with
  // the VMIN block counted apart.
  EXPECT_EQ(kd5510::kernel::GetPoolUsage(kTagA).Bytes, 128u);
  EXPECT_EQ(kd5510::kernel::GetPoolUsage(kTagA).Allocations, 2u);
  EXPECT_EQ(kd5510::kernel::GetPoolUsage(kTagB).Bytes, 16384u);

  kd5510::kernel::Ledger ledger = kd5510::kernel::GetLedger();
  EXPECT_FALSE(ledger.Empty());
  std::string text = ledger.Describe();
  EXPECT_NE(text.find("pool KD55: 2 blocks, 128 bytes"), std::string::npos) << text;
  EXPECT_NE(text.find("pool VMIN: 1 blocks, 16384 bytes"), std::string::npos) << text;

  {
    // The capture covers just the check that is expected to fail. The final CheckNoLeaks, after
    // the frees, runs outside it.
    VerifierCapture capture;
    EXPECT_FALSE(kd5510::kernel::CheckNoLeaks("at driver unload"));
    EXPECT_TRUE(capture.Saw("still outstanding at driver unload")) << capture.Text();
    EXPECT_TRUE(capture.Saw("pool VMIN")) << capture.Text();
  }

  ExFreePoolWithTag(a1, kTagA);
  // Freed without naming a tag, yet it must still be taken off KD55's count, which is expected to
  // reach zero below.
  ExFreePool(a2);
  ExFreePoolWithTag(b1, kTagB);
  EXPECT_EQ(kd5510::kernel::GetPoolUsage(kTagA).Allocations, 0u);
  EXPECT_TRUE(kd5510::kernel::CheckNoLeaks("at driver unload"));
}

TEST(Ledger, CountsIrpsThreadHandlesAndDevices) {
  VerifierGuard guard;
  PIRP irp = IoAllocateIrp(1, FALSE);
  DRIVER_OBJECT driver{};
  driver.DriverName = "ledger";
  PDEVICE_OBJECT device = nullptr;
  ASSERT_EQ(IoCreateDevice(&driver, 8, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device),
            STATUS_SUCCESS);
  kd5510::kernel::Ledger ledger = kd5510::kernel::GetLedger();
  EXPECT_EQ(ledger.Irps, 1u);
  EXPECT_EQ(ledger.DeviceObjects, 1u);
  IoFreeIrp(irp);
  IoDeleteDevice(device);
  // The driver started with a null device list, and deleting its one device has to unlink it
  // again.
  EXPECT_EQ(driver.DeviceObject, nullptr);
  EXPECT_TRUE(kd5510::kernel::GetLedger().Empty());
}

TEST(Ledger, FreshPoolIsNotZeroed) {
  VerifierGuard guard;
  auto* block = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, 32, kTagA));
  ASSERT_NE(block, nullptr);
  int zeros = 0;
  // Adds one for each zero byte. Expecting none among the 32 shows that new blocks are filled with
  // something nonzero, so code that wrongly relies on cleared memory does not pass by luck.
  for (int i = 0; i < 32; ++i) zeros += block[i] == 0;
  EXPECT_EQ(zeros, 0);
  ExFreePoolWithTag(block, kTagA);
}

TEST(FaultKnob, FailsTheNthPoolAllocationOnce) {
  VerifierGuard guard;
  // Counting starts at one, so the third allocation, blocks[2], fails. The knob is then spent, and
  // the two after it succeed.
  kd5510::kernel::FailNthPoolAllocation(3);
  PVOID blocks[5];
  for (PVOID& block : blocks) block = ExAllocatePoolWithTag(NonPagedPool, 8, kTagA);
  EXPECT_NE(blocks[0], nullptr);
  EXPECT_NE(blocks[1], nullptr);
  EXPECT_EQ(blocks[2], nullptr);
  EXPECT_NE(blocks[3], nullptr);
  EXPECT_NE(blocks[4], nullptr);
  for (PVOID block : blocks) {
    // Freeing null is itself a reported misuse, so the failed slot is skipped.
    if (block != nullptr) ExFreePool(block);
  }
}

TEST(FaultKnob, PoolKnobCanMatchOneTag) {
  VerifierGuard guard;
  // With a tag given, other allocations do not advance the count. The order proves it: if the
  // first KD55 block counted, b1 would be the second allocation and would fail in place of b2.
  kd5510::kernel::FailNthPoolAllocation(2, kTagB);
  PVOID a = ExAllocatePoolWithTag(NonPagedPool, 8, kTagA);
  PVOID b1 = ExAllocatePoolWithTag(NonPagedPool, 8, kTagB);
  PVOID a2 = ExAllocatePoolWithTag(NonPagedPool, 8, kTagA);
  NPAGED_LOOKASIDE_LIST list;
  ExInitializeNPagedLookasideList(&list, nullptr, nullptr, 0, 16384, kTagB, 0);
  PVOID b2 = ExAllocateFromNPagedLookasideList(&list);  // second VMIN allocation
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b1, nullptr);
  EXPECT_NE(a2, nullptr);
  EXPECT_EQ(b2, nullptr);
  ExDeleteNPagedLookasideList(&list);
  ExFreePool(a);
  ExFreePool(b1);
  ExFreePool(a2);
}

TEST(FaultKnob, FailsTheNthIrpAllocationWhicheverWayItIsMade) {
  VerifierGuard guard;
  kernel_test::TestDevice lower("lower");
  // IoAllocateIrp and IoBuildDeviceIoControlRequest share one count. The built request comes
  // second and returns null, and the third allocation succeeds again.
  kd5510::kernel::FailNthIrpAllocation(2);
  PIRP first = IoAllocateIrp(1, FALSE);
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IO_STATUS_BLOCK iosb{};
  PIRP built = IoBuildDeviceIoControlRequest(0x220003, &lower.Device, nullptr, 0, nullptr, 0,
                                             TRUE, &event, &iosb);
  PIRP third = IoAllocateIrp(1, FALSE);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(built, nullptr);
  EXPECT_NE(third, nullptr);
  IoFreeIrp(first);
  IoFreeIrp(third);
}

VOID Nothing(PVOID) {}

TEST(FaultKnob, FailsTheNthThreadCreation) {
  VerifierGuard guard;
  kd5510::kernel::FailNthThreadCreation(1);
  // Starts out nonzero so that the null check after the failure proves the call cleared the handle
  // rather than left it alone.
  HANDLE handle = reinterpret_cast<HANDLE>(1);
  EXPECT_EQ(PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, Nothing,
                                 nullptr),
            STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(handle, nullptr);
  ASSERT_EQ(PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, Nothing,
                                 nullptr),
            STATUS_SUCCESS);
  PVOID thread = nullptr;
  ASSERT_EQ(ObReferenceObjectByHandle(handle, 0, nullptr, KernelMode, &thread, nullptr),
            STATUS_SUCCESS);
  KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr);
  ObDereferenceObject(thread);
  ZwClose(handle);
}

}  // namespace
