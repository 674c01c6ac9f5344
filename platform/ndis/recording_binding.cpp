/*
 * Records what a miniport passes up, so that other threads can read copies of it or wait for it.
 * Each upcall stores its data under mutex_ and notifies changed_ after releasing it; packets are
 * returned and the send hook is called without the lock too. While holding is on, received packets
 * stay in held_ until ReturnHeld or the destructor gives them back.
 */
#include "platform/ndis/recording_binding.h"

namespace kd5510::ndis {

// Joins the chain's buffers in order: buffers of 14 and 46 bytes give 60. A buffer that cannot be
// mapped adds nothing, so the result can be shorter than the packet's total length.
std::vector<uint8_t> PacketBytes(PNDIS_PACKET packet) {
  std::vector<uint8_t> bytes;
  PNDIS_BUFFER buffer = nullptr;
  NdisQueryPacket(packet, nullptr, nullptr, &buffer, nullptr);
  while (buffer != nullptr) {
    PVOID address = nullptr;
    UINT length = 0;
    NdisQueryBufferSafe(buffer, &address, &length, NormalPagePriority);
    if (address != nullptr) {
      const auto* data = static_cast<const uint8_t*>(address);
      bytes.insert(bytes.end(), data, data + length);
    }
    NdisGetNextBuffer(buffer, &buffer);
  }
  return bytes;
}

// The miniport's ReturnPacket handler may run from here, so the adapter must outlive a binding
// that still holds packets.
RecordingBinding::~RecordingBinding() { ReturnHeld(); }

void RecordingBinding::SetHolding(bool holding) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Affects later indications only; packets already held stay until ReturnHeld.
  holding_ = holding;
}

size_t RecordingBinding::ReturnHeld() {
  std::vector<PNDIS_PACKET> packets;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Swapping the list out gives each held packet to one caller only, and lets the return
    // handlers run unlocked. A handler that indicated again under the lock would block in
    // ReceivePackets.
    packets.swap(held_);
  }
  if (!packets.empty()) NdisReturnPackets(packets.data(), static_cast<UINT>(packets.size()));
  changed_.notify_all();
  return packets.size();
}

size_t RecordingBinding::Held() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_.size();
}

void RecordingBinding::SetSendCompleteHook(SendCompleteHook hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  sendCompleteHook_ = std::move(hook);
}

std::vector<ReceivedFrame> RecordingBinding::Frames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_;
}

std::vector<ReceivedFrame> RecordingBinding::TakeFrames() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<ReceivedFrame> taken;
  // Leaves frameCount_ alone, so WaitForFrames counts from the start: after taking 3 frames, wait
  // for 5 to get 2 more.
  taken.swap(frames_);
  return taken;
}

size_t RecordingBinding::FrameCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frameCount_;
}

std::vector<UINT> RecordingBinding::IndicationSizes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return indicationSizes_;
}

std::vector<NDIS_STATUS> RecordingBinding::Statuses() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return statuses_;
}

size_t RecordingBinding::StatusCompletes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return statusCompletes_;
}

std::vector<SendCompletion> RecordingBinding::SendCompletions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sendCompletions_;
}

size_t RecordingBinding::SendCompletionCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sendCompletions_.size();
}

template <typename Predicate>
bool RecordingBinding::WaitUntil(std::chrono::milliseconds timeout, Predicate predicate) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate runs with mutex_ held, so it must read the fields directly; FrameCount or
  // another locking getter would lock the mutex twice. On timeout the result is the predicate's
  // last value.
  return changed_.wait_for(lock, timeout, predicate);
}

bool RecordingBinding::WaitForFrames(size_t count, std::chrono::milliseconds timeout) const {
  return WaitUntil(timeout, [&] { return frameCount_ >= count; });
}

bool RecordingBinding::WaitForStatuses(size_t count, std::chrono::milliseconds timeout) const {
  return WaitUntil(timeout, [&] { return statuses_.size() >= count; });
}

bool RecordingBinding::WaitForSendCompletions(size_t count,
                                              std::chrono::milliseconds timeout) const {
  return WaitUntil(timeout, [&] { return sendCompletions_.size() >= count; });
}

void RecordingBinding::ReceivePackets(NDIS_HANDLE /*MiniportAdapterHandle*/, PPNDIS_PACKET Packets,
                                      UINT Count) {
  // The bytes are copied while the packets are still this binding's; once returned, the miniport
  // may reuse them.
  std::vector<ReceivedFrame> frames;
  frames.reserve(Count);
  for (UINT i = 0; i < Count; ++i) {
    frames.push_back({PacketBytes(Packets[i]), NDIS_GET_PACKET_HEADER_SIZE(Packets[i])});
  }
  bool keep;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    indicationSizes_.push_back(Count);
    for (ReceivedFrame& frame : frames) frames_.push_back(std::move(frame));
    frameCount_ += Count;
    // Read under the same lock as the insertion, so a ReturnHeld after SetHolding(false) finds
    // every packet kept under the old setting.
    keep = holding_;
    if (keep) held_.insert(held_.end(), Packets, Packets + Count);
  }
  if (!keep) NdisReturnPackets(Packets, Count);
  changed_.notify_all();
}

void RecordingBinding::SendComplete(NDIS_HANDLE /*MiniportAdapterHandle*/, PNDIS_PACKET Packet,
                                    NDIS_STATUS Status) {
  SendCompleteHook hook;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    sendCompletions_.push_back({Packet, Status});
    // Copied so that it runs unlocked and may call back into this binding, even to replace itself.
    // The completion is already recorded by then.
    hook = sendCompleteHook_;
  }
  if (hook) hook(Packet, Status);
  changed_.notify_all();
}

void RecordingBinding::StatusIndication(NDIS_HANDLE /*MiniportAdapterHandle*/,
                                        NDIS_STATUS GeneralStatus, PVOID /*StatusBuffer*/,
                                        UINT /*StatusBufferSize*/) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the status code is kept; the buffer that came with it is ignored.
    statuses_.push_back(GeneralStatus);
  }
  changed_.notify_all();
}

void RecordingBinding::StatusComplete(NDIS_HANDLE /*MiniportAdapterHandle*/) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++statusCompletes_;
  }
  changed_.notify_all();
}

}  // namespace kd5510::ndis
