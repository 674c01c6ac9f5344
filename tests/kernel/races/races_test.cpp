// Races on purpose: cancel against completion, locks and events across
// threads. Run in a loop so that an unlucky interleaving shows.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/kernel/testing/verifier_guard.h"
#include "tests/kernel/lower_driver.h"

namespace {

using kd5510::kernel::ScopedIrql;
using kd5510::kernel::testing::VerifierCapture;
using kd5510::kernel::testing::VerifierGuard;

struct Outcome {
  std::atomic<int> Calls{0};
  NTSTATUS Status = STATUS_PENDING;
  KEVENT Done;
};

NTSTATUS RecordOutcome(PDEVICE_OBJECT, PIRP irp, PVOID context) {
  auto* outcome = static_cast<Outcome*>(context);
  outcome->Calls++;
  outcome->Status = irp->IoStatus.Status;
  KeSetEvent(&outcome->Done, IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// A sender cancels each pending IRP while a completion thread at
// DISPATCH_LEVEL completes it normally. Every IRP must complete exactly once,
// as success or as cancelled, and the verifier must see no double completion.
TEST(CancelRace, CancelAgainstNormalCompletion) {
  VerifierGuard guard;
  kernel_test::TestDevice lower("lower");
  kernel_test::PendingQueue queue;
  lower.Device.DeviceExtension = &queue;
  lower.Driver.MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = kernel_test::QueueIrp;

  std::atomic<bool> stop{false};
  std::thread completer([&] {
    ScopedIrql dispatch(DISPATCH_LEVEL);
    while (!stop.load()) {
      if (!kernel_test::CompleteOldest(&queue, STATUS_SUCCESS)) std::this_thread::yield();
    }
  });

  PIRP irp = IoAllocateIrp(1, FALSE);
  ASSERT_NE(irp, nullptr);
  int cancelled = 0;
  int succeeded = 0;
  // Past kRounds only until both outcomes have been seen, so that the race
  // is known to have gone both ways.
  constexpr int kRounds = 2000;
  constexpr int kMaxRounds = 20000;
  int round = 0;
  for (; round < kMaxRounds && (round < kRounds || cancelled == 0 || succeeded == 0); ++round) {
    IoReuseIrp(irp, STATUS_SUCCESS);
    IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    Outcome outcome;
    KeInitializeEvent(&outcome.Done, NotificationEvent, FALSE);
    IoSetCompletionRoutine(irp, RecordOutcome, &outcome, TRUE, TRUE, TRUE);
    IoCallDriver(&lower.Device, irp);
    if (round % 3 != 0) {
      for (int spin = round % 7; spin > 0; --spin) std::this_thread::yield();
      IoCancelIrp(irp);
    }
    KeWaitForSingleObject(&outcome.Done, Executive, KernelMode, FALSE, nullptr);
    ASSERT_EQ(outcome.Calls.load(), 1);
    ASSERT_TRUE(outcome.Status == STATUS_SUCCESS || outcome.Status == STATUS_CANCELLED)
        << std::hex << outcome.Status;
    (outcome.Status == STATUS_CANCELLED ? cancelled : succeeded)++;
  }
  stop = true;
  completer.join();
  IoFreeIrp(irp);
  EXPECT_EQ(cancelled + succeeded, round);
  EXPECT_GT(cancelled, 0) << "no cancel came before the completion in " << round << " rounds";
  EXPECT_GT(succeeded, 0) << "no completion came before the cancel in " << round << " rounds";
  EXPECT_TRUE(IsListEmpty(&queue.Head));
}

struct Counter {
  KSPIN_LOCK Lock;
  KMUTEX Mutex;
  long SpinGuarded = 0;   // deliberately not atomic
  long MutexGuarded = 0;
};

VOID CountUnderBothLocks(PVOID context) {
  auto* counter = static_cast<Counter*>(context);
  for (int i = 0; i < 2000; ++i) {
    KIRQL old;
    KeAcquireSpinLock(&counter->Lock, &old);
    counter->SpinGuarded++;
    KeReleaseSpinLock(&counter->Lock, old);
    KeWaitForSingleObject(&counter->Mutex, Executive, KernelMode, FALSE, nullptr);
    counter->MutexGuarded++;
    KeReleaseMutex(&counter->Mutex, FALSE);
  }
}

TEST(LockRace, SpinLockAndMutexEachExcludeOtherThreads) {
  VerifierGuard guard;
  Counter counter;
  KeInitializeSpinLock(&counter.Lock);
  KeInitializeMutex(&counter.Mutex, 0);
  constexpr int kThreads = 4;
  HANDLE handles[kThreads];
  for (HANDLE& handle : handles) {
    ASSERT_EQ(PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                                   CountUnderBothLocks, &counter),
              STATUS_SUCCESS);
  }
  for (HANDLE handle : handles) {
    PVOID thread = nullptr;
    ASSERT_EQ(ObReferenceObjectByHandle(handle, 0, *PsThreadType, KernelMode, &thread, nullptr),
              STATUS_SUCCESS);
    KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr);
    ObDereferenceObject(thread);
    ZwClose(handle);
  }
  EXPECT_EQ(counter.SpinGuarded, kThreads * 2000);
  EXPECT_EQ(counter.MutexGuarded, kThreads * 2000);
}

// The shape of a halt: workers hold a count, the last one out sets the idle
// event, and the waiter must see every worker's work when it wakes.
struct Adapter {
  LONG RefCount = 1;
  KEVENT IdleEvent;
  KEVENT WakeEvent;
  LONG volatile Halt = 0;
  std::atomic<int> Loops{0};
};

void DropReference(Adapter* adapter) {
  if (InterlockedDecrement(&adapter->RefCount) == 0) {
    KeSetEvent(&adapter->IdleEvent, IO_NO_INCREMENT, FALSE);
  }
}

VOID Worker(PVOID context) {
  auto* adapter = static_cast<Adapter*>(context);
  InterlockedIncrement(&adapter->RefCount);
  LARGE_INTEGER poll;
  poll.QuadPart = -10000;  // 1 ms
  while (__atomic_load_n(&adapter->Halt, __ATOMIC_SEQ_CST) == 0) {
    KeWaitForSingleObject(&adapter->WakeEvent, Executive, KernelMode, FALSE, &poll);
    adapter->Loops++;
  }
  DropReference(adapter);
  PsTerminateSystemThread(STATUS_SUCCESS);
}

TEST(HaltRace, IdleEventWaitsForEveryWorker) {
  VerifierGuard guard;
  for (int round = 0; round < 50; ++round) {
    Adapter adapter;
    KeInitializeEvent(&adapter.IdleEvent, NotificationEvent, FALSE);
    KeInitializeEvent(&adapter.WakeEvent, SynchronizationEvent, FALSE);
    HANDLE handles[2];
    for (HANDLE& handle : handles) {
      ASSERT_EQ(PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                                     Worker, &adapter),
                STATUS_SUCCESS);
    }
    __atomic_store_n(&adapter.Halt, 1, __ATOMIC_SEQ_CST);
    KeSetEvent(&adapter.WakeEvent, IO_NO_INCREMENT, FALSE);
    DropReference(&adapter);
    KeWaitForSingleObject(&adapter.IdleEvent, Executive, KernelMode, FALSE, nullptr);
    for (HANDLE handle : handles) {
      PVOID thread = nullptr;
      ASSERT_EQ(ObReferenceObjectByHandle(handle, 0, *PsThreadType, KernelMode, &thread, nullptr),
                STATUS_SUCCESS);
      KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr);
      ObDereferenceObject(thread);
      ZwClose(handle);
    }
    EXPECT_EQ(adapter.RefCount, 0);
  }
}

// Pool and IRPs from several threads at once keep the ledger exact.
VOID AllocateAndFree(PVOID) {
  for (int i = 0; i < 500; ++i) {
    PVOID block = ExAllocatePoolWithTag(NonPagedPool, 64, kd5510::kernel::PoolTag("KD55"));
    PIRP irp = IoAllocateIrp(2, FALSE);
    if (block != nullptr) ExFreePoolWithTag(block, kd5510::kernel::PoolTag("KD55"));
    if (irp != nullptr) IoFreeIrp(irp);
  }
}

TEST(LedgerRace, ConcurrentAllocationsBalance) {
  VerifierGuard guard;
  HANDLE handles[3];
  for (HANDLE& handle : handles) {
    ASSERT_EQ(PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                                   AllocateAndFree, nullptr),
              STATUS_SUCCESS);
  }
  for (HANDLE handle : handles) {
    PVOID thread = nullptr;
    ASSERT_EQ(ObReferenceObjectByHandle(handle, 0, *PsThreadType, KernelMode, &thread, nullptr),
              STATUS_SUCCESS);
    KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr);
    ObDereferenceObject(thread);
    ZwClose(handle);
  }
  EXPECT_EQ(kd5510::kernel::GetPoolUsage(kd5510::kernel::PoolTag("KD55")).Allocations, 0u);
}

// Blocks allocated on one thread are freed on another while both keep
// allocating, and each block is freed twice at once by two threads: the
// ledger balances and reports exactly one double free per block.
TEST(LedgerRace, CrossThreadFreesBalanceAndEachDoubleFreeIsReportedOnce) {
  constexpr int kBlocks = 300;
  const ULONG tag = kd5510::kernel::PoolTag("KD55");
  VerifierCapture capture;
  std::vector<PVOID> blocks(kBlocks, nullptr);
  std::atomic<int> made{0};
  std::thread maker([&] {
    for (int i = 0; i < kBlocks; ++i) {
      blocks[i] = ExAllocatePoolWithTag(NonPagedPool, 64 + i % 1500, tag);
      made.store(i + 1, std::memory_order_release);
    }
  });
  auto freer = [&] {
    for (int i = 0; i < kBlocks; ++i) {
      while (made.load(std::memory_order_acquire) <= i) std::this_thread::yield();
      if (blocks[i] != nullptr) ExFreePoolWithTag(blocks[i], tag);
      // Allocations of the freeing threads' own go on meanwhile.
      PVOID own = ExAllocatePoolWithTag(NonPagedPool, 32, tag);
      if (own != nullptr) ExFreePoolWithTag(own, tag);
    }
  };
  std::thread first(freer);
  std::thread second(freer);
  maker.join();
  first.join();
  second.join();
  for (PVOID block : blocks) ASSERT_NE(block, nullptr);
  EXPECT_EQ(kd5510::kernel::GetPoolUsage(tag).Allocations, 0u);
  EXPECT_EQ(kd5510::kernel::GetPoolUsage(tag).Bytes, 0u);
  size_t doubleFrees = 0;
  for (const std::string& message : capture.Messages()) {
    if (message.find("not an allocated pool block") != std::string::npos) ++doubleFrees;
  }
  EXPECT_EQ(doubleFrees, static_cast<size_t>(kBlocks)) << capture.Text();
}

}  // namespace
