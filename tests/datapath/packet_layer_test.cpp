// The NDIS layer's packet and buffer descriptors: what the pools hand out,
// how a chain reads, and the misuse the layer reports.
#include <gtest/gtest.h>

#include "platform/kernel/testing/verifier_guard.h"
#include "platform/ndis/indications.h"
#include "platform/ndis/packets.h"
#include "platform/ndis/pools.h"
#include "platform/ndis/protocol_binding.h"

namespace {

namespace testing_k = kd5510::kernel::testing;

// Gives each test a fresh pool of three packet descriptors and one of two buffer descriptors,
// small enough for a test to empty both. A test has to free what it took before it ends, since
// TearDown frees the pools themselves.
class PacketLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NDIS_STATUS status;
    NdisAllocatePacketPool(&status, &packetPool_, 3, 32);
    ASSERT_EQ(status, NDIS_STATUS_SUCCESS);
    NdisAllocateBufferPool(&status, &bufferPool_, 2);
    ASSERT_EQ(status, NDIS_STATUS_SUCCESS);
  }
  void TearDown() override {
    NdisFreeBufferPool(bufferPool_);
    NdisFreePacketPool(packetPool_);
  }

  // Turns a failed allocation into nullptr, so a caller checks the pointer alone; the test that
  // needs the status calls the allocator itself.
  PNDIS_PACKET Packet() {
    NDIS_STATUS status;
    PNDIS_PACKET packet = nullptr;
    NdisAllocatePacket(&status, &packet, packetPool_);
    return status == NDIS_STATUS_SUCCESS ? packet : nullptr;
  }
  PNDIS_BUFFER Buffer(void* data, UINT length) {
    NDIS_STATUS status;
    PNDIS_BUFFER buffer = nullptr;
    NdisAllocateBuffer(&status, &buffer, bufferPool_, data, length);
    return status == NDIS_STATUS_SUCCESS ? buffer : nullptr;
  }

  // As a member it is built before SetUp and destroyed after TearDown, so the pools are created
  // and freed within its life.
  testing_k::VerifierGuard guard_;
  NDIS_HANDLE packetPool_ = nullptr;
  NDIS_HANDLE bufferPool_ = nullptr;
};

TEST_F(PacketLayerTest, APoolHandsOutNoMoreDescriptorsThanItWasMadeWith) {
  PNDIS_PACKET packets[3] = {Packet(), Packet(), Packet()};
  for (PNDIS_PACKET packet : packets) ASSERT_NE(packet, nullptr);
  NDIS_STATUS status;
  PNDIS_PACKET extra = nullptr;
  NdisAllocatePacket(&status, &extra, packetPool_);
  EXPECT_EQ(status, NDIS_STATUS_RESOURCES);
  EXPECT_EQ(extra, nullptr);
  // One descriptor given back makes room for another: the limit is on what is out at once, not on
  // what was ever handed out.
  NdisFreePacket(packets[1]);
  packets[1] = Packet();
  EXPECT_NE(packets[1], nullptr);

  UCHAR bytes[8] = {};
  PNDIS_BUFFER buffers[2] = {Buffer(bytes, 4), Buffer(bytes + 4, 4)};
  PNDIS_BUFFER none = nullptr;
  // Both buffer descriptors are out. An empty buffer pool answers FAILURE, where the packet pool
  // above answered RESOURCES.
  NdisAllocateBuffer(&status, &none, bufferPool_, bytes, 8);
  EXPECT_EQ(status, NDIS_STATUS_FAILURE);
  EXPECT_EQ(none, nullptr);

  for (PNDIS_BUFFER buffer : buffers) NdisFreeBuffer(buffer);
  for (PNDIS_PACKET packet : packets) NdisFreePacket(packet);
}

TEST_F(PacketLayerTest, AChainReadsFrontToBackAndComesApartInTheSameOrder) {
  UCHAR bytes[100] = {};
  PNDIS_PACKET packet = Packet();
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(NDIS_GET_PACKET_STATUS(packet), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(NDIS_GET_PACKET_HEADER_SIZE(packet), 0u);
  PNDIS_BUFFER first = Buffer(bytes, 14);
  PNDIS_BUFFER second = Buffer(bytes + 14, 86);
  // The tail goes on first, because each call puts its buffer ahead of those already chained.
  NdisChainBufferAtFront(packet, second);
  NdisChainBufferAtFront(packet, first);

  UINT physical = 0, count = 0, total = 0;
  PNDIS_BUFFER head = nullptr;
  NdisQueryPacket(packet, &physical, &count, &head, &total);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(physical, 2u);
  EXPECT_EQ(total, 100u);
  EXPECT_EQ(head, first);
  PNDIS_BUFFER next = nullptr;
  NdisGetNextBuffer(head, &next);
  EXPECT_EQ(next, second);
  PVOID address = nullptr;
  UINT length = 0;
  NdisQueryBufferSafe(next, &address, &length, NormalPagePriority);
  EXPECT_EQ(address, bytes + 14);
  EXPECT_EQ(length, 86u);

  PNDIS_BUFFER taken = nullptr;
  NdisUnchainBufferAtFront(packet, &taken);
  EXPECT_EQ(taken, first);
  NdisUnchainBufferAtFront(packet, &taken);
  EXPECT_EQ(taken, second);
  // A third call on the now empty chain has to store null, not leave the previous pointer in
  // taken.
  NdisUnchainBufferAtFront(packet, &taken);
  EXPECT_EQ(taken, nullptr);
  NdisQueryPacket(packet, nullptr, &count, nullptr, &total);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(total, 0u);

  // Unchaining only detached the descriptors; they still have to go back to their pool one by one.
  NdisFreeBuffer(first);
  NdisFreeBuffer(second);
  NdisFreePacket(packet);
}

TEST_F(PacketLayerTest, PacketsOutOfPlaceAreReported) {
  PNDIS_PACKET packet = Packet();
  ASSERT_NE(packet, nullptr);
  testing_k::VerifierCapture capture;

  // Never indicated, so not the protocol's to return.
  NdisReturnPackets(&packet, 1);
  EXPECT_TRUE(capture.Saw("NdisReturnPackets of packet")) << capture.Text();
  // Never sent, and no adapter behind the handle.
  capture.Clear();
  // The pool handle is a real one of the wrong kind, so a plain null check in the layer would not
  // catch it.
  NdisMSendComplete(packetPool_, packet, NDIS_STATUS_SUCCESS);
  EXPECT_TRUE(capture.Saw("not a live miniport adapter handle")) << capture.Text();
  capture.Clear();
  NdisSendPackets(packetPool_, &packet, 1);
  EXPECT_TRUE(capture.Saw("not a live adapter binding")) << capture.Text();

  // None of the three refused calls took the packet over, so it is still the test's to free.
  NdisFreePacket(packet);
}

}  // namespace
