// The chip's data path: frames from the cable into the receive FIFO and
// out to the host in receive records on the bulk IN endpoint, and send
// transfers from the bulk OUT endpoint onto the cable.
#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "common/chip_access.h"
#include "sim/checksum.h"
#include "sim/chip.h"
#include "sim/descriptors.h"
#include "sim/mac_control.h"
#include "sim/receive_record.h"
#include "sim/send_transfer.h"

namespace kd5510::sim {

using namespace usb_device;

namespace {

constexpr size_t kMinimumWireFrame = 64;
// Receive filter bits of REG_RX_CONFIG.
constexpr uint32_t kRxAcceptAll = 0x01;
constexpr uint32_t kRxAcceptDirected = 0x02;
constexpr uint32_t kRxAcceptMulticast = 0x04;
constexpr uint32_t kRxAcceptBroadcast = 0x08;
// REG_MAC_CONTROL: the bit that runs the transmitter and the receiver; the
// halt value keeps only the other one.
constexpr uint32_t kMacDatapathEnable = MAC_CONTROL_RUN & ~MAC_CONTROL_HALT;
// Flow control: the sender is held off while the receive FIFO has room for
// fewer than two more frames (one may be on its way already), and let go
// once the FIFO is down to half.
constexpr size_t kHoldOffRoom = 2 * RECEIVE_MAX_FRAME;

}  // namespace

bool Kd5510Chip::HasEndpoint(uint8_t address) const {
  if (!options_.layout.hasInterface) return false;
  const auto& eps = options_.layout.endpoints;
  return std::find(eps.begin(), eps.end(), address) != eps.end();
}

bool Kd5510Chip::MacRunning() const {
  auto it = registers_.find(REG_MAC_CONTROL);
  return it != registers_.end() && (it->second & kMacDatapathEnable) != 0;
}

bool Kd5510Chip::AcceptsLocked(const std::vector<uint8_t>& frame) const {
  auto find = [&](uint16_t number) {
    auto it = registers_.find(number);
    return it == registers_.end() ? 0u : it->second;
  };
  const uint32_t filter = find(REG_RX_CONFIG);
  if (filter & kRxAcceptAll) return true;
  const bool broadcast = std::all_of(frame.begin(), frame.begin() + 6, [](uint8_t b) { return b == 0xFF; });
  if (broadcast) return (filter & kRxAcceptBroadcast) != 0;
  if (frame[0] & 0x01) return (filter & kRxAcceptMulticast) != 0;
  const uint32_t low = find(REG_MAC_LOW);
  const uint32_t high = find(REG_MAC_HIGH);
  const uint8_t station[6] = {static_cast<uint8_t>(low),       static_cast<uint8_t>(low >> 8),
                              static_cast<uint8_t>(low >> 16), static_cast<uint8_t>(low >> 24),
                              static_cast<uint8_t>(high),      static_cast<uint8_t>(high >> 8)};
  return (filter & kRxAcceptDirected) != 0 && std::equal(station, station + 6, frame.begin());
}

void Kd5510Chip::Deliver(std::vector<uint8_t> frame) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!present_ || !MacRunning()) {
    ++stats_.framesDropped;
    return;
  }
  if (frame.size() < kMinimumWireFrame || frame.size() > RECEIVE_MAX_FRAME || !FcsValid(frame)) {
    ++stats_.framesBad;
    return;
  }
  // A MAC acts on its control frames itself, whatever the filter says.
  if (IsMacControlFrame(frame)) {
    TakeMacControlLocked(frame);
    return;
  }
  if (!AcceptsLocked(frame)) {
    ++stats_.framesFiltered;
    return;
  }
  if (receiveFifoBytes_ + frame.size() > options_.receiveFifoLimit) {
    ++stats_.framesDropped;
    return;
  }
  receiveFifoBytes_ += frame.size();
  receiveFifo_.push_back({false, std::move(frame)});
  ++stats_.framesReceived;
  UpdateHoldOffLocked();
  work_.notify_all();
}

void Kd5510Chip::TakeMacControlLocked(const std::vector<uint8_t>& frame) {
  ++stats_.macControlFrames;
  const std::optional<uint16_t> quanta = PauseQuanta(frame);
  if (!quanta) return;
  // PAUSE is honoured only where both ends agreed on flow control.
  const LinkState link = LinkLocked();
  if (!link.up || !link.pause) return;
  ++stats_.pausesHonoured;
  pausedUntil_ = Clock::now() + PauseDuration(*quanta, link.speed100);
  pauseChanged_.notify_all();
}

// Called before each frame goes on the wire, with no lock held: a frame
// already on its way is not stopped, the next one waits.
void Kd5510Chip::WaitOutPause() {
  std::unique_lock<std::mutex> lock(mu_);
  // A later PAUSE may move the end while this waits; each one is bounded.
  while (present_ && !stopping_ && Clock::now() < pausedUntil_) {
    pauseChanged_.wait_until(lock, pausedUntil_);
  }
}

void Kd5510Chip::UpdateHoldOffLocked() {
  const size_t limit = options_.receiveFifoLimit;
  const bool hold = holdingOff_ ? receiveFifoBytes_ > limit / 2
                                 : receiveFifoBytes_ + kHoldOffRoom > limit;
  if (hold == holdingOff_) return;
  holdingOff_ = hold;
  if (hold) ++stats_.holdOffs;
  if (cable_) cable_->HoldOff(cableEnd_, hold);
}

void Kd5510Chip::FlushFramesLocked() {
  std::deque<ReceiveItem> kept;
  for (ReceiveItem& item : receiveFifo_) {
    if (item.raw) {
      kept.push_back(std::move(item));
    } else {
      ++stats_.framesDropped;
    }
  }
  receiveFifo_ = std::move(kept);
  receiveFifoBytes_ = 0;
  UpdateHoldOffLocked();
}

UsbResult Kd5510Chip::BulkOut(uint8_t endpoint, const uint8_t* data, uint32_t length) {
  std::lock_guard<std::mutex> send(sendMu_);
  std::shared_ptr<Cable> cable;
  int end = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!present_) return {UsbStatus::DeviceGone, 0};
    if (!configured_ || IsInEndpoint(endpoint) || !HasEndpoint(endpoint)) return {UsbStatus::Stall, 0};
    if (endpoint != EP_BULK_OUT) return {UsbStatus::Done, length};  // the extra endpoint drops data
    if (MacRunning()) {
      cable = cable_;
      end = cableEnd_;
    }
  }
  SendTransfer transfer = ParseSendTransfer(data, length);
  uint64_t sent = 0;
  for (auto& frame : transfer.frames) {
    if (cable) WaitOutPause();
    if (cable && cable->Transmit(end, std::move(frame))) ++sent;
  }
  std::lock_guard<std::mutex> lock(mu_);
  stats_.framesSent += sent;
  stats_.framesNotSent += transfer.frames.size() - sent;
  if (transfer.malformed) ++stats_.malformedTransfers;
  return {UsbStatus::Done, length};
}

uint64_t Kd5510Chip::SubmitIn(uint8_t endpoint, uint8_t* buffer, uint32_t length,
                              InCompletion completion) {
  std::lock_guard<std::mutex> lock(mu_);
  PendingIn transfer = pendingIn_.Make(endpoint, buffer, length, std::move(completion));
  const uint64_t id = transfer.id;
  if (!present_) {
    completing_.push_back({std::move(transfer), {UsbStatus::DeviceGone, 0}});
  } else if (!configured_ || !IsInEndpoint(endpoint) || !HasEndpoint(endpoint)) {
    completing_.push_back({std::move(transfer), {UsbStatus::Stall, 0}});
  } else {
    // Only the bulk endpoint is ever filled; the interrupt endpoint never sends.
    pendingIn_.Push(std::move(transfer));
  }
  work_.notify_all();
  return id;
}

bool Kd5510Chip::CancelIn(uint64_t id) {
  std::optional<PendingIn> transfer;
  {
    std::lock_guard<std::mutex> lock(mu_);
    transfer = pendingIn_.Take(id);
  }
  if (!transfer) return false;  // already completed, or claimed for completion
  transfer->completion({UsbStatus::Cancelled, 0});
  return true;
}

void Kd5510Chip::FailPendingLocked(UsbStatus status) {
  for (PendingIn& p : pendingIn_.TakeAll()) completing_.push_back({std::move(p), {status, 0}});
}

void Kd5510Chip::FillReadsLocked() {
  while (!receiveFifo_.empty()) {
    std::optional<PendingIn> next = pendingIn_.TakeOldest(EP_BULK_IN);
    if (!next) break;
    PendingIn read = std::move(*next);
    if (receiveFifo_.front().raw) {
      const std::vector<uint8_t>& bytes = receiveFifo_.front().bytes;
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(bytes.size(), read.length));
      if (n > 0) std::memcpy(read.buffer, bytes.data(), n);
      receiveFifo_.pop_front();
      ++stats_.rawTransfersDelivered;
      completing_.push_back({std::move(read), {UsbStatus::Done, n}});
      continue;
    }
    uint32_t used = 0;
    uint64_t packed = 0;
    while (!receiveFifo_.empty() && !receiveFifo_.front().raw &&
           AppendReceiveRecord(read.buffer, read.length, &used, receiveFifo_.front().bytes)) {
      receiveFifoBytes_ -= receiveFifo_.front().bytes.size();
      receiveFifo_.pop_front();
      ++packed;
    }
    if (packed == 0) {
      // The frame does not fit the read at all: the host sees a babble
      // error and the frame is lost.
      receiveFifoBytes_ -= receiveFifo_.front().bytes.size();
      receiveFifo_.pop_front();
      ++stats_.framesDropped;
      completing_.push_back({std::move(read), {UsbStatus::Stall, 0}});
      continue;
    }
    stats_.framesDelivered += packed;
    completing_.push_back({std::move(read), {UsbStatus::Done, used}});
  }
  UpdateHoldOffLocked();
}

void Kd5510Chip::CompleterLoop() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    work_.wait(lock, [&] {
      return stopping_ || !completing_.empty() ||
             (pendingIn_.Waiting(EP_BULK_IN) && !receiveFifo_.empty());
    });
    FillReadsLocked();
    if (completing_.empty()) {
      if (stopping_) return;
      continue;
    }
    std::vector<Completion> batch = std::exchange(completing_, {});
    // Completions run without the lock: they may resubmit or cancel.
    lock.unlock();
    for (Completion& c : batch) c.transfer.completion(c.result);
    lock.lock();
  }
}

}  // namespace kd5510::sim
