// Events, the kernel mutex, delays and system threads on one thread or a
// few; the races live in the concurrency suite.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/kernel/kernel.h"
#include "platform/kernel/testing/verifier_guard.h"

namespace {

using kd5510::kernel::testing::VerifierGuard;

// Negative values mean a time relative to now, in units of 100 ns, so 20 ms becomes -200,000. Zero
// stays zero and makes the wait a poll.
LARGE_INTEGER RelativeMs(LONGLONG ms) {
  LARGE_INTEGER t;
  t.QuadPart = -ms * 10000;
  return t;
}

TEST(Event, WaitWithTimeoutOnAnUnsignalledEventTimesOut) {
  VerifierGuard guard;
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  LARGE_INTEGER timeout = RelativeMs(20);
  EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout),
            STATUS_TIMEOUT);
  KeSetEvent(&event, IO_NO_INCREMENT, FALSE);
  // The same timeout can be reused because it is relative and counts from the start of each wait.
  // The event is signalled now, so this one returns without waiting.
  EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout),
            STATUS_SUCCESS);
}

TEST(Event, NotificationStaysSetSynchronizationReleasesOneWait) {
  VerifierGuard guard;
  LARGE_INTEGER poll;
  poll.QuadPart = 0;
  KEVENT notification;
  KeInitializeEvent(&notification, NotificationEvent, FALSE);
  // KeSetEvent returns the state before the call: 0 the first time, then 1 because the event was
  // already set. KeResetEvent below follows the same rule.
  EXPECT_EQ(KeSetEvent(&notification, IO_NO_INCREMENT, FALSE), 0);
  EXPECT_EQ(KeSetEvent(&notification, IO_NO_INCREMENT, FALSE), 1);
  EXPECT_EQ(KeWaitForSingleObject(&notification, Executive, KernelMode, FALSE, &poll),
            STATUS_SUCCESS);
  EXPECT_EQ(KeWaitForSingleObject(&notification, Executive, KernelMode, FALSE, &poll),
            STATUS_SUCCESS);
  EXPECT_EQ(KeResetEvent(&notification), 1);
  EXPECT_EQ(KeReadStateEvent(&notification), 0);

  KEVENT synchronization;
  KeInitializeEvent(&synchronization, SynchronizationEvent, TRUE);
  EXPECT_EQ(KeWaitForSingleObject(&synchronization, Executive, KernelMode, FALSE, &poll),
            STATUS_SUCCESS);
  // The wait before this one consumed the signal of the synchronization event, so the second poll
  // finds it unset. The notification event above passed both polls.
  EXPECT_EQ(KeWaitForSingleObject(&synchronization, Executive, KernelMode, FALSE, &poll),
            STATUS_TIMEOUT);
}

TEST(Event, AbsoluteTimeoutInThePastOnlyPolls) {
  VerifierGuard guard;
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  LARGE_INTEGER past;
  KeQuerySystemTime(&past);
  // Ten million units of 100 ns put the deadline one second in the past. A positive value is an
  // absolute system time, so the wait has already expired and returns at once.
  past.QuadPart -= 10'000'000;
  EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &past), STATUS_TIMEOUT);
}

// Shared between a test and its thread: the test sets Go, and the thread counts a step and sets
// Done. It lives on the test's stack, so the test must not return until the thread has finished
// with it.
struct Handoff {
  KEVENT Go;
  KEVENT Done;
  std::atomic<int> Steps{0};
};

VOID WaitThenSignal(PVOID context) {
  auto* handoff = static_cast<Handoff*>(context);
  KeWaitForSingleObject(&handoff->Go, Executive, KernelMode, FALSE, nullptr);
  // Counted before Done is set, so whoever sees Done signalled also sees the step.
  handoff->Steps++;
  KeSetEvent(&handoff->Done, IO_NO_INCREMENT, FALSE);
}

TEST(SystemThread, WaitsForAnEventAndIsJoinedThroughItsObject) {
  VerifierGuard guard;
  Handoff handoff;
  KeInitializeEvent(&handoff.Go, NotificationEvent, FALSE);
  KeInitializeEvent(&handoff.Done, NotificationEvent, FALSE);
  HANDLE handle = nullptr;
  ASSERT_EQ(PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                                 WaitThenSignal, &handoff),
            STATUS_SUCCESS);
  PVOID thread = nullptr;
  ASSERT_EQ(ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode,
                                      &thread, nullptr),
            STATUS_SUCCESS);
  LARGE_INTEGER brief = RelativeMs(10);
  // A thread object becomes signalled when its thread ends. This thread is still blocked on Go, so
  // the short wait must time out, and the ledger still counts it.
  EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, &brief), STATUS_TIMEOUT);
  EXPECT_EQ(kd5510::kernel::GetLedger().Threads, 1u);

  KeSetEvent(&handoff.Go, IO_NO_INCREMENT, FALSE);
  EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(handoff.Steps.load(), 1);
  EXPECT_EQ(KeReadStateEvent(&handoff.Done), 1);
  // The handle and the object reference are both still open here, so the count has to drop when
  // the thread ends, not when they are released.
  EXPECT_EQ(kd5510::kernel::GetLedger().Threads, 0u);
  ObDereferenceObject(thread);
  EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);
}

// Stays zero as long as PsTerminateSystemThread does not return to its caller. The test reads it
// after joining the thread.
std::atomic<int> g_afterTerminate{0};

VOID TerminateEarly(PVOID context) {
  static_cast<std::atomic<int>*>(context)->fetch_add(1);
  PsTerminateSystemThread(STATUS_SUCCESS);
  g_afterTerminate++;
}

TEST(SystemThread, TerminateEndsTheThreadWhereItIsCalled) {
  VerifierGuard guard;
  std::atomic<int> ran{0};
  HANDLE handle = nullptr;
  ASSERT_EQ(PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                                 TerminateEarly, &ran),
            STATUS_SUCCESS);
  PVOID thread = nullptr;
  ASSERT_EQ(ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode,
                                      &thread, nullptr),
            STATUS_SUCCESS);
  ZwClose(handle);
  KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr);
  ObDereferenceObject(thread);
  EXPECT_EQ(ran.load(), 1);
  EXPECT_EQ(g_afterTerminate.load(), 0);
}

TEST(SystemThread, HandleClosedFirstLetsTheThreadFinishAlone) {
  VerifierGuard guard;
  Handoff handoff;
  KeInitializeEvent(&handoff.Go, NotificationEvent, FALSE);
  KeInitializeEvent(&handoff.Done, NotificationEvent, FALSE);
  HANDLE handle = nullptr;
  ASSERT_EQ(PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                                 WaitThenSignal, &handoff),
            STATUS_SUCCESS);
  ZwClose(handle);
  KeSetEvent(&handoff.Go, IO_NO_INCREMENT, FALSE);
  // With the handle closed there is no thread object to wait on, so Done stands in for it. Done is
  // set shortly before the routine returns, so it does not prove that the thread has ended. The
  // loop below polls the ledger for that.
  KeWaitForSingleObject(&handoff.Done, Executive, KernelMode, FALSE, nullptr);
  // The thread drops its own last reference as it ends.
  while (kd5510::kernel::GetLedger().Threads != 0) {
    LARGE_INTEGER ms = RelativeMs(1);
    KeDelayExecutionThread(KernelMode, FALSE, &ms);
  }
}

TEST(Mutex, IsRecursiveForItsOwner) {
  VerifierGuard guard;
  KMUTEX mutex;
  KeInitializeMutex(&mutex, 0);
  EXPECT_EQ(KeReadStateMutex(&mutex), 1);
  KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr);
  // The second wait by the owner must return although the mutex is held. With a null timeout, a
  // mutex that was not recursive would hang the test here.
  KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr);
  EXPECT_EQ(KeReadStateMutex(&mutex), 0);
  KeReleaseMutex(&mutex, FALSE);
  // Two acquisitions need two releases. After the first the mutex is still held, so the state
  // reads 0, and it returns to 1 after the second.
  EXPECT_EQ(KeReadStateMutex(&mutex), 0);
  KeReleaseMutex(&mutex, FALSE);
  EXPECT_EQ(KeReadStateMutex(&mutex), 1);
}

struct MutexProbe {
  KMUTEX* Mutex;
  NTSTATUS Result;
};

VOID TryMutexBriefly(PVOID context) {
  auto* probe = static_cast<MutexProbe*>(context);
  LARGE_INTEGER brief = RelativeMs(10);
  probe->Result = KeWaitForSingleObject(probe->Mutex, Executive, KernelMode, FALSE, &brief);
  // Releases only what was acquired. Releasing after a timeout would be a misuse, and so would
  // ending the thread with the mutex held.
  if (probe->Result == STATUS_SUCCESS) KeReleaseMutex(probe->Mutex, FALSE);
}

TEST(Mutex, ExcludesOtherThreads) {
  VerifierGuard guard;
  KMUTEX mutex;
  KeInitializeMutex(&mutex, 0);
  KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr);
  // STATUS_PENDING is neither outcome the thread can be expected to store, so a thread that never
  // ran would not pass for a timeout.
  MutexProbe probe{&mutex, STATUS_PENDING};
  HANDLE handle = nullptr;
  ASSERT_EQ(PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                                 TryMutexBriefly, &probe),
            STATUS_SUCCESS);
  PVOID thread = nullptr;
  ObReferenceObjectByHandle(handle, 0, nullptr, KernelMode, &thread, nullptr);
  // Result is a plain field, so the thread has to be joined before it is read. The test keeps the
  // mutex until after the join, which guarantees that the probe finds it taken.
  KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr);
  ObDereferenceObject(thread);
  ZwClose(handle);
  EXPECT_EQ(probe.Result, STATUS_TIMEOUT);
  KeReleaseMutex(&mutex, FALSE);
}

TEST(Delay, WaitTimeDivisorShortensRelativeTimeouts) {
  VerifierGuard guard;  // restores the divisor
  // Must be set before the waits below, or each would take the full ten minutes. The event wait
  // and the delay both have to honour it, so the test runs for about 1.2 seconds.
  kd5510::kernel::SetWaitTimeDivisor(1000);
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  LARGE_INTEGER longTimeout = RelativeMs(600'000);  // ten minutes, 0.6 s scaled
  EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &longTimeout),
            STATUS_TIMEOUT);
  EXPECT_EQ(KeDelayExecutionThread(KernelMode, FALSE, &longTimeout), STATUS_SUCCESS);
}

TEST(Irql, RaiseAndLowerPerThread) {
  VerifierGuard guard;
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
  {
    kd5510::kernel::ScopedIrql dispatch(DISPATCH_LEVEL);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    KIRQL old;
    KeAcquireSpinLock(&lock, &old);
    // The thread was already at DISPATCH_LEVEL, so that is what gets saved, and the release
    // restores it instead of dropping to PASSIVE_LEVEL.
    EXPECT_EQ(old, DISPATCH_LEVEL);
    KeReleaseSpinLock(&lock, old);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
  }
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  // This form returns the previous level rather than storing it through a pointer. Starting from
  // PASSIVE_LEVEL, the acquire raises the thread and the release brings it back down.
  KIRQL old = KeAcquireSpinLockRaiseToDpc(&lock);
  EXPECT_EQ(old, PASSIVE_LEVEL);
  EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
  KeReleaseSpinLock(&lock, old);
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

}  // namespace
