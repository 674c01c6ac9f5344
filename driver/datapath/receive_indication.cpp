// From a completed bulk-in transfer to packets the stack holds: every good
// frame copied into a frame buffer of its own, indicated in batches, and
// freed when the stack gives its packet back.
#include "driver/control/adapter_state.h"
#include "driver/control/pool_tags.h"
#include "driver/datapath/datapath_entry_points.h"
#include "driver/datapath/receive_path.h"
#include "driver/framing/receive_records.h"
#include "platform/ndis/indications.h"
#include "platform/ndis/packets.h"

namespace {

struct RECEIVE_BATCH {
  PUCHAR FrameBuffers[RECEIVE_BATCH_SIZE];
  ULONG FrameLengths[RECEIVE_BATCH_SIZE];
  ULONG Count;
};

VOID FreeFrameBuffer(PVOID FrameBuffer) { ExFreePoolWithTag(FrameBuffer, DRIVER_POOL_TAG); }

// Frames copied out since the counter was last raised: added in one step
// before each indication, so that a frame is counted before its packet
// reaches the stack, without an interlocked operation per frame.
VOID CountFramesReceived(PADAPTER_CONTEXT Adapter, ULONGLONG* Uncounted) {
  if (*Uncounted == 0) return;
  InterlockedExchangeAdd64(&Adapter->FramesReceivedOk, *Uncounted);
  *Uncounted = 0;
}

VOID FlushBatch(PADAPTER_CONTEXT Adapter, RECEIVE_BATCH* Batch, ULONGLONG* Uncounted) {
  CountFramesReceived(Adapter, Uncounted);
  if (Batch->Count == 0) return;
  IndicateReceiveBatch(Adapter, Batch->FrameBuffers, Batch->FrameLengths, Batch->Count);
  Batch->Count = 0;
}

}  // namespace

VOID ParseReceiveTransfer(PADAPTER_CONTEXT Adapter, PUCHAR Buffer, ULONG Length) {
  RECEIVE_BATCH batch;
  batch.Count = 0;
  ULONGLONG uncounted = 0;
  kd5510::RECEIVE_WALK walk;
  kd5510::BeginReceiveWalk(&walk, Buffer, Length, Adapter->VlanId);

  kd5510::RECEIVE_FRAME frame;
  while (kd5510::WalkReceiveRecords(&walk, &frame, 1) == 1) {
    auto* frameBuffer = static_cast<PUCHAR>(
        ExAllocatePoolWithTag(NonPagedPool, kd5510::RECEIVE_FRAME_BUFFER_SIZE, DRIVER_POOL_TAG));
    // Without memory the rest of the transfer is lost.
    if (frameBuffer == nullptr) break;
    if (!kd5510::CopyReceiveFrame(Buffer, Length, frame, frameBuffer,
                                  kd5510::RECEIVE_FRAME_BUFFER_SIZE)) {
      FreeFrameBuffer(frameBuffer);
      break;
    }
    ++uncounted;
    if (frame.Length == 0) {
      FreeFrameBuffer(frameBuffer);
      continue;
    }
    batch.FrameBuffers[batch.Count] = frameBuffer;
    batch.FrameLengths[batch.Count] = static_cast<ULONG>(frame.Length);
    if (++batch.Count == RECEIVE_BATCH_SIZE) FlushBatch(Adapter, &batch, &uncounted);
  }
  FlushBatch(Adapter, &batch, &uncounted);
}

VOID IndicateReceiveBatch(PADAPTER_CONTEXT Adapter, PUCHAR* FrameBuffers, PULONG FrameLengths,
                          ULONG Count) {
  PNDIS_PACKET packets[RECEIVE_BATCH_SIZE];
  ULONG built = 0;
  while (built < Count) {
    NDIS_STATUS status;
    PNDIS_PACKET packet = nullptr;
    NdisAllocatePacket(&status, &packet, Adapter->PacketPool);
    if (status != NDIS_STATUS_SUCCESS) break;
    PNDIS_BUFFER buffer = nullptr;
    NdisAllocateBuffer(&status, &buffer, Adapter->BufferPool, FrameBuffers[built],
                       FrameLengths[built]);
    if (status != NDIS_STATUS_SUCCESS) {
      NdisFreePacket(packet);
      break;
    }
    NdisChainBufferAtFront(packet, buffer);
    NDIS_SET_PACKET_HEADER_SIZE(packet, kd5510::ETHERNET_HEADER_SIZE);
    // The stack may keep the packet and give it back later.
    NDIS_SET_PACKET_STATUS(packet, NDIS_STATUS_SUCCESS);
    packets[built++] = packet;
  }
  if (built != 0) {
    // One adapter reference per packet, taken in one step before the
    // stack can give any of them back; each is dropped on its own in
    // MiniportReturnPacket.
    InterlockedExchangeAdd(&Adapter->RefCount, static_cast<LONG>(built));
    NdisMIndicateReceivePacket(Adapter->MiniportAdapterHandle, packets, built);
  }
  // Out of descriptors: the rest are dropped, already counted as received.
  for (ULONG i = built; i < Count; ++i) FreeFrameBuffer(FrameBuffers[i]);
}

VOID MiniportReturnPacket(NDIS_HANDLE MiniportAdapterContext, PNDIS_PACKET Packet) {
  PADAPTER_CONTEXT adapter = static_cast<PADAPTER_CONTEXT>(MiniportAdapterContext);
  PNDIS_BUFFER buffer = nullptr;
  NdisUnchainBufferAtFront(Packet, &buffer);
  if (buffer != nullptr) {
    PVOID frameBuffer = MmGetSystemAddressForMdlSafe(buffer, NormalPagePriority);
    if (frameBuffer != nullptr) FreeFrameBuffer(frameBuffer);
    NdisFreeBuffer(buffer);
  }
  NdisFreePacket(Packet);
  DereferenceAdapter(adapter);
}
