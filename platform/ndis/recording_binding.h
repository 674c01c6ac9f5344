// A protocol binding for tests: it records every indication in order,
// keeps received packets for as long as the test says, and gives them back
// through NdisReturnPackets (and so the miniport's ReturnPacket handler).
//
//   RecordingBinding binding;
//   setup.Protocol = &binding;             // before AddAdapter
//   binding.SetHolding(true);              // keep what arrives
//   binding.WaitForFrames(25, timeout);
//   binding.ReturnHeld();                  // back to the miniport
//
// Every member may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/ndis/protocol_binding.h"

namespace kd5510::ndis {

struct ReceivedFrame {
  std::vector<uint8_t> Bytes;  // the packet's buffers, in chain order
  UINT HeaderSize;             // NDIS_GET_PACKET_HEADER_SIZE
};

struct SendCompletion {
  PNDIS_PACKET Packet;
  NDIS_STATUS Status;
};

class RecordingBinding : public ProtocolBinding {
 public:
  using SendCompleteHook = std::function<void(PNDIS_PACKET Packet, NDIS_STATUS Status)>;

  RecordingBinding() = default;
  // Gives back every packet still held.
  ~RecordingBinding() override;
  RecordingBinding(const RecordingBinding&) = delete;
  RecordingBinding& operator=(const RecordingBinding&) = delete;

  // true: received packets stay held until ReturnHeld; false (the start):
  // each goes back as soon as it is recorded, inside the indication.
  void SetHolding(bool holding);
  // Gives back every packet held now, in arrival order; returns how many.
  size_t ReturnHeld();
  size_t Held() const;

  // Runs after each send completion has been recorded (to free the packet).
  void SetSendCompleteHook(SendCompleteHook hook);

  std::vector<ReceivedFrame> Frames() const;
  // The frames so far, forgotten here.
  std::vector<ReceivedFrame> TakeFrames();
  size_t FrameCount() const;  // every frame recorded, taken ones included
  // The number of packets of each NdisMIndicateReceivePacket call.
  std::vector<UINT> IndicationSizes() const;
  // NdisMIndicateStatus values in order, and the NdisMIndicateStatusComplete
  // calls seen.
  std::vector<NDIS_STATUS> Statuses() const;
  size_t StatusCompletes() const;
  std::vector<SendCompletion> SendCompletions() const;
  size_t SendCompletionCount() const;

  // Each waits until the count is at least `count`; false on time-out.
  bool WaitForFrames(size_t count, std::chrono::milliseconds timeout) const;
  bool WaitForStatuses(size_t count, std::chrono::milliseconds timeout) const;
  bool WaitForSendCompletions(size_t count, std::chrono::milliseconds timeout) const;

  void ReceivePackets(NDIS_HANDLE MiniportAdapterHandle, PPNDIS_PACKET Packets,
                      UINT Count) override;
  void SendComplete(NDIS_HANDLE MiniportAdapterHandle, PNDIS_PACKET Packet,
                    NDIS_STATUS Status) override;
  void StatusIndication(NDIS_HANDLE MiniportAdapterHandle, NDIS_STATUS GeneralStatus,
                        PVOID StatusBuffer, UINT StatusBufferSize) override;
  void StatusComplete(NDIS_HANDLE MiniportAdapterHandle) override;

 private:
  template <typename Predicate>
  bool WaitUntil(std::chrono::milliseconds timeout, Predicate predicate) const;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool holding_ = false;
  std::vector<PNDIS_PACKET> held_;
  std::vector<ReceivedFrame> frames_;
  size_t frameCount_ = 0;
  std::vector<UINT> indicationSizes_;
  std::vector<NDIS_STATUS> statuses_;
  size_t statusCompletes_ = 0;
  std::vector<SendCompletion> sendCompletions_;
  SendCompleteHook sendCompleteHook_;
};

// A packet's bytes, its buffers read in chain order (an unmapped buffer
// adds nothing).
std::vector<uint8_t> PacketBytes(PNDIS_PACKET packet);

}  // namespace kd5510::ndis
