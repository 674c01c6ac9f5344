// Packets a test protocol sends: each frame's bytes in memory the caller
// owns, described by one or more buffers from pools of its own. Needs only
// the NDIS layer (no GoogleTest), so the fuzz harnesses use it as the
// suites do; a pool or buffer that cannot be had is told to `complain`,
// which fails the test or ends the fuzz run.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "platform/ndis/packets.h"
#include "platform/ndis/pools.h"

namespace kd5510::testing {

class ProtocolPackets {
 public:
  using Complaint = void (*)(const char* what);

  explicit ProtocolPackets(Complaint complain, UINT descriptors = 1024) : complain_(complain) {
    NDIS_STATUS status;
    NdisAllocatePacketPool(&status, &packetPool_, descriptors, 16);
    if (status != NDIS_STATUS_SUCCESS) complain_("no packet pool");
    NdisAllocateBufferPool(&status, &bufferPool_, 4 * descriptors);
    if (status != NDIS_STATUS_SUCCESS) complain_("no buffer pool");
  }
  // Every packet must have been freed.
  ~ProtocolPackets() {
    NdisFreeBufferPool(bufferPool_);
    NdisFreePacketPool(packetPool_);
  }
  ProtocolPackets(const ProtocolPackets&) = delete;
  ProtocolPackets& operator=(const ProtocolPackets&) = delete;

  // A packet holding `bytes` in `fragments` buffers of near equal size (an
  // empty frame: a packet without buffers). Null when the packets ran out.
  PNDIS_PACKET Make(const std::vector<uint8_t>& bytes, size_t fragments = 1) {
    NDIS_STATUS status;
    PNDIS_PACKET packet = nullptr;
    NdisAllocatePacket(&status, &packet, packetPool_);
    if (status != NDIS_STATUS_SUCCESS) return nullptr;
    std::vector<uint8_t>* memory;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      memory = &memory_[packet];
    }
    *memory = bytes;
    if (bytes.empty()) return packet;
    // Chained from the back, so that the buffers read in order.
    const size_t step = (bytes.size() + fragments - 1) / fragments;
    size_t end = bytes.size();
    while (end > 0) {
      const size_t begin = (end - 1) / step * step;
      PNDIS_BUFFER buffer = nullptr;
      NdisAllocateBuffer(&status, &buffer, bufferPool_, memory->data() + begin,
                         static_cast<UINT>(end - begin));
      if (status != NDIS_STATUS_SUCCESS) {
        complain_("no buffer for a packet");
        break;
      }
      NdisChainBufferAtFront(packet, buffer);
      end = begin;
    }
    return packet;
  }

  // Frees the packet, its buffers and its bytes.
  void Free(PNDIS_PACKET packet) {
    PNDIS_BUFFER buffer = nullptr;
    for (NdisUnchainBufferAtFront(packet, &buffer); buffer != nullptr;
         NdisUnchainBufferAtFront(packet, &buffer)) {
      NdisFreeBuffer(buffer);
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      memory_.erase(packet);
    }
    NdisFreePacket(packet);
  }

  size_t Outstanding() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return memory_.size();
  }

 private:
  Complaint complain_;
  NDIS_HANDLE packetPool_ = nullptr;
  NDIS_HANDLE bufferPool_ = nullptr;
  mutable std::mutex mutex_;
  std::map<PNDIS_PACKET, std::vector<uint8_t>> memory_;
};

}  // namespace kd5510::testing
