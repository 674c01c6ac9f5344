// NDIS events with and without time-outs, and NDIS memory in the ledger.
#include <gtest/gtest.h>

#include "platform/kernel/testing/verifier_guard.h"
#include "platform/ndis/ndis.h"

namespace {

using kd5510::kernel::GetPoolUsage;
using kd5510::kernel::PoolTag;
using kd5510::kernel::testing::VerifierCapture;
using kd5510::kernel::testing::VerifierGuard;

TEST(NdisEvent, TimesOutUntilSetAndStaysSetUntilReset) {
  VerifierGuard guard;
  NDIS_EVENT event;
  NdisInitializeEvent(&event);
  // The event has not been set since NdisInitializeEvent, so the wait runs out its 5 ms and
  // returns FALSE.
  EXPECT_EQ(NdisWaitEvent(&event, 5), FALSE);
  NdisSetEvent(&event);
  // A notification event releases every wait until it is reset.
  EXPECT_EQ(NdisWaitEvent(&event, 5), TRUE);
  // NDIS takes a time-out of 0 as no limit, so this call belongs here, while the event is set.
  // Moved below the reset, it could block the test.
  EXPECT_EQ(NdisWaitEvent(&event, 0), TRUE);
  NdisResetEvent(&event);
  EXPECT_EQ(NdisWaitEvent(&event, 5), FALSE);
}

TEST(NdisEvent, BlockingWaitAtDispatchLevelIsReported) {
  VerifierGuard guard;
  NDIS_EVENT event;
  NdisInitializeEvent(&event);
  VerifierCapture capture;
  {
    // The inner block drops back from DISPATCH_LEVEL before the expectation below runs.
    kd5510::kernel::ScopedIrql dispatch(DISPATCH_LEVEL);
    NdisWaitEvent(&event, 1);
  }
  EXPECT_FALSE(capture.Messages().empty());
}

TEST(NdisMemory, TaggedBlocksAreInTheLedgerUntilFreed) {
  VerifierGuard guard;
  const ULONG vmin = PoolTag("VMIN");
  const ULONG kd55 = PoolTag("KD55");
  PVOID context = nullptr;
  PVOID other = nullptr;
  ASSERT_EQ(NdisAllocateMemoryWithTag(&context, 4096, vmin), NDIS_STATUS_SUCCESS);
  ASSERT_EQ(NdisAllocateMemoryWithTag(&other, 26, kd55), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(GetPoolUsage(vmin).Bytes, 4096u);
  EXPECT_EQ(GetPoolUsage(kd55).Bytes, 26u);
  NdisFreeMemory(context, 4096, 0);
  // Checked while the KD55 block is still held, which shows that the count is kept per tag.
  EXPECT_EQ(GetPoolUsage(vmin).Allocations, 0u);
  NdisFreeMemory(other, 26, 0);

  kd5510::kernel::FailNthPoolAllocation(1, vmin);
  // A non-null start value, so the nullptr check below proves that the failing call wrote the
  // pointer.
  context = reinterpret_cast<PVOID>(1);
  EXPECT_EQ(NdisAllocateMemoryWithTag(&context, 16, vmin), NDIS_STATUS_FAILURE);
  EXPECT_EQ(context, nullptr);
}

TEST(NdisMemory, MoveZeroAndCompare) {
  UCHAR bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // A plain forward byte copy would read bytes it had already overwritten and give 1, 2, 1, 2, 1,
  // 2, 1, 2.
  NdisMoveMemory(bytes + 2, bytes, 6);  // overlapping
  const UCHAR moved[8] = {1, 2, 1, 2, 3, 4, 5, 6};
  EXPECT_TRUE(NdisEqualMemory(bytes, moved, 8));
  NdisZeroMemory(bytes + 4, 4);
  const UCHAR zeroed[8] = {1, 2, 1, 2, 0, 0, 0, 0};
  EXPECT_TRUE(NdisEqualMemory(bytes, zeroed, 8));
  EXPECT_FALSE(NdisEqualMemory(bytes, moved, 8));
}

TEST(NdisPools, FreeingAPoolTwiceIsReported) {
  VerifierGuard guard;
  NDIS_STATUS status;
  NDIS_HANDLE pool = nullptr;
  NdisAllocatePacketPool(&status, &pool, 512, 32);
  ASSERT_EQ(status, NDIS_STATUS_SUCCESS);
  NdisFreePacketPool(pool);
  // Capturing starts after the first, valid free, so the message can only come from the second.
  VerifierCapture capture;
  NdisFreePacketPool(pool);
  EXPECT_TRUE(capture.Saw("not a live packet pool")) << capture.Text();
  // A pool of 0 descriptors is refused. The variable still holds the stale packet pool handle, so
  // the nullptr check shows that it was overwritten.
  NdisAllocateBufferPool(&status, &pool, 0);
  EXPECT_EQ(status, NDIS_STATUS_FAILURE);
  EXPECT_EQ(pool, nullptr);
}

}  // namespace
