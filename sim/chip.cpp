#include "sim/chip.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "common/chip_access.h"
#include "sim/checksum.h"
#include "sim/receive_record.h"
#include "sim/send_transfer.h"

namespace sim {

using namespace kd5510;
using namespace kd5510::usb_device;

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

const ChipOptions& Validated(const ChipOptions& options) {
  if (options.flash_size == 0 || options.flash_size % WRITE_WINDOW_SIZE != 0) {
    throw std::invalid_argument("flash size must be a nonzero multiple of 4096");
  }
  for (uint8_t address : options.layout.endpoints) {
    if (!KnownEndpoint(address)) throw std::invalid_argument("the chip has no such endpoint");
  }
  return options;
}

}  // namespace

Kd5510Chip::Kd5510Chip(ChipOptions options)
    : options_(Validated(options)),
      flash_(options.flash_size, options.erase),
      engine_(flash_),
      phy_(options.phy),
      control_latency_(options.control_latency) {
  flash_.SetChangeListener([this](uint32_t offset, uint32_t length) { PersistFlashLocked(offset, length); });
  completer_ = std::thread([this] { CompleterLoop(); });
}

Kd5510Chip::~Kd5510Chip() {
  DetachCable();
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    present_ = false;
    FailPendingLocked(UsbStatus::DeviceGone);
    work_.notify_all();
  }
  completer_.join();
}

// --- Bus presence -----------------------------------------------------------

void Kd5510Chip::PowerOn() {
  std::lock_guard<std::mutex> lock(mu_);
  if (present_ || stopping_) return;
  const Clock::time_point now = Clock::now();
  config_ = LoadEfuseConfig(efuse_.Bytes());
  const auto& mac = config_.mac;
  registers_.clear();
  registers_[REG_MAC_LOW] = static_cast<uint32_t>(mac[0]) | (static_cast<uint32_t>(mac[1]) << 8) |
                            (static_cast<uint32_t>(mac[2]) << 16) | (static_cast<uint32_t>(mac[3]) << 24);
  registers_[REG_MAC_HIGH] = static_cast<uint32_t>(mac[4]) | (static_cast<uint32_t>(mac[5]) << 8);
  vendor_.clear();
  vendor_[VENDOR_MAC_LOW] = static_cast<uint32_t>(mac[5]) | (static_cast<uint32_t>(mac[4]) << 8) |
                            (static_cast<uint32_t>(mac[3]) << 16) | (static_cast<uint32_t>(mac[2]) << 24);
  vendor_[VENDOR_MAC_HIGH] = static_cast<uint32_t>(mac[1]) | (static_cast<uint32_t>(mac[0]) << 8);
  phy_.PowerOn(now);
  phy_register_ = 0;
  phy_data_ = 0;
  flash_.PowerOn();
  engine_.PowerOn();
  configured_ = false;
  remote_wakeup_ = false;
  receive_fifo_.clear();
  receive_fifo_bytes_ = 0;
  present_ = true;
  PublishLocked();
}

void Kd5510Chip::Unplug() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!present_) return;
  present_ = false;
  configured_ = false;
  FailPendingLocked(UsbStatus::DeviceGone);
  receive_fifo_.clear();
  receive_fifo_bytes_ = 0;
  PublishLocked();
  work_.notify_all();
}

void Kd5510Chip::Replug() {
  Unplug();
  PowerOn();
}

bool Kd5510Chip::Present() const {
  std::lock_guard<std::mutex> lock(mu_);
  return present_;
}

// --- Ethernet side ----------------------------------------------------------

void Kd5510Chip::AttachCable(std::shared_ptr<Cable> cable, int end) {
  std::lock_guard<std::mutex> attach(attach_mu_);
  std::shared_ptr<Cable> old;
  int old_end = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    old = std::exchange(cable_, nullptr);
    old_end = cable_end_;
  }
  // Detach waits for deliveries into this chip, which take mu_.
  if (old) old->Detach(old_end);
  cable->Attach(end, this);
  std::lock_guard<std::mutex> lock(mu_);
  cable_ = std::move(cable);
  cable_end_ = end;
  PublishLocked();
}

void Kd5510Chip::DetachCable() {
  std::lock_guard<std::mutex> attach(attach_mu_);
  std::shared_ptr<Cable> old;
  int old_end = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    old = std::exchange(cable_, nullptr);
    old_end = cable_end_;
  }
  if (old) old->Detach(old_end);
}

void Kd5510Chip::SetCablePlugged(bool plugged) {
  std::lock_guard<std::mutex> lock(mu_);
  cable_plugged_ = plugged;
  PublishLocked();
}

LinkState Kd5510Chip::Link() const {
  std::lock_guard<std::mutex> lock(mu_);
  return LinkLocked();
}

LinkState Kd5510Chip::LinkLocked() const {
  if (!cable_ || !present_) return LinkState{};
  return cable_->Link(cable_end_, Clock::now());
}

void Kd5510Chip::PublishLocked() {
  if (cable_) cable_->Publish(cable_end_, phy_.Offer(present_ && cable_plugged_));
}

std::shared_ptr<Cable> ConnectChips(Kd5510Chip& a, Kd5510Chip& b) {
  auto cable = std::make_shared<Cable>();
  a.AttachCable(cable, 0);
  b.AttachCable(cable, 1);
  return cable;
}

std::shared_ptr<LinkPartner> ConnectPartner(Kd5510Chip& chip, LinkPartnerOptions options) {
  auto cable = std::make_shared<Cable>();
  auto partner = std::make_shared<LinkPartner>(options);
  chip.AttachCable(cable, 0);
  partner->Connect(cable, 1);
  return partner;
}

// --- Non-volatile state -----------------------------------------------------

bool Kd5510Chip::AttachStateFiles(const StatePaths& paths, std::string* error) {
  std::lock_guard<std::mutex> lock(mu_);
  efuse_file_.Close();
  flash_file_.Close();
  std::vector<uint8_t> efuse_bytes;
  std::vector<uint8_t> flash_bytes;
  if (!efuse_file_.Open(paths.efuse, efuse_.Bytes().data(), EFUSE_AREA_SIZE, &efuse_bytes, error)) {
    return false;
  }
  if (!flash_file_.Open(paths.flash, flash_.Bytes().data(), flash_.Size(), &flash_bytes, error)) {
    efuse_file_.Close();
    return false;
  }
  EfuseBytes area;
  std::copy(efuse_bytes.begin(), efuse_bytes.end(), area.begin());
  efuse_.SetBytes(area);
  flash_.SetBytes(flash_bytes);
  persist_error_.clear();
  return true;
}

std::string Kd5510Chip::PersistError() const {
  std::lock_guard<std::mutex> lock(mu_);
  return persist_error_;
}

void Kd5510Chip::PersistEfuseLocked(size_t offset, size_t length) {
  std::string error;
  if (!efuse_file_.WriteAt(offset, efuse_.Bytes().data() + offset, length, &error) &&
      persist_error_.empty()) {
    persist_error_ = error;
  }
}

void Kd5510Chip::PersistFlashLocked(uint32_t offset, uint32_t length) {
  std::string error;
  if (!flash_file_.WriteAt(offset, flash_.Bytes().data() + offset, length, &error) &&
      persist_error_.empty()) {
    persist_error_ = error;
  }
}

EfuseBytes Kd5510Chip::Efuse() const {
  std::lock_guard<std::mutex> lock(mu_);
  return efuse_.Bytes();
}

void Kd5510Chip::SetEfuse(const EfuseBytes& bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  efuse_.SetBytes(bytes);
  PersistEfuseLocked(0, EFUSE_AREA_SIZE);
}

std::vector<uint8_t> Kd5510Chip::Flash() const {
  std::lock_guard<std::mutex> lock(mu_);
  return flash_.Bytes();
}

void Kd5510Chip::SetFlash(const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  flash_.SetBytes(bytes);
  PersistFlashLocked(0, flash_.Size());
}

// --- Observation and knobs --------------------------------------------------

ChipConfig Kd5510Chip::Config() const {
  std::lock_guard<std::mutex> lock(mu_);
  return config_;
}

ChipStats Kd5510Chip::Stats() const {
  std::lock_guard<std::mutex> lock(mu_);
  return stats_;
}

uint32_t Kd5510Chip::WakeOnMagic() const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = vendor_.find(VENDOR_WAKE_ON_MAGIC);
  return it == vendor_.end() ? 0 : it->second;
}

uint32_t Kd5510Chip::Register(uint16_t number) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = registers_.find(number);
  return it == registers_.end() ? 0 : it->second;
}

void Kd5510Chip::AddStallRule(const StallRule& rule) {
  std::lock_guard<std::mutex> lock(mu_);
  stall_rules_.Add(rule);
}

void Kd5510Chip::ClearStallRules() {
  std::lock_guard<std::mutex> lock(mu_);
  stall_rules_.Clear();
}

void Kd5510Chip::SetFlashAlwaysBusy(bool busy) {
  std::lock_guard<std::mutex> lock(mu_);
  flash_.SetAlwaysBusy(busy);
}

void Kd5510Chip::SetEfuseReadFlip(ReadFlip flip) {
  std::lock_guard<std::mutex> lock(mu_);
  efuse_flip_ = flip;
}

void Kd5510Chip::SetFlashReadFlip(ReadFlip flip) {
  std::lock_guard<std::mutex> lock(mu_);
  flash_flip_ = flip;
}

void Kd5510Chip::QueueRawInTransfer(std::vector<uint8_t> bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  receive_fifo_.push_back({true, std::move(bytes)});
  work_.notify_all();
}

void Kd5510Chip::SetControlLatency(std::chrono::microseconds latency) {
  std::lock_guard<std::mutex> lock(mu_);
  control_latency_ = latency;
}

void Kd5510Chip::SetControlLog(bool enabled) {
  std::lock_guard<std::mutex> lock(mu_);
  log_enabled_ = enabled;
}

std::vector<ControlRecord> Kd5510Chip::TakeControlLog() {
  std::lock_guard<std::mutex> lock(mu_);
  return std::exchange(log_, {});
}

// --- Data path --------------------------------------------------------------

bool Kd5510Chip::HasEndpoint(uint8_t address) const {
  if (!options_.layout.has_interface) return false;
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
    ++stats_.frames_dropped;
    return;
  }
  if (frame.size() < kMinimumWireFrame || frame.size() > RECEIVE_MAX_FRAME || !FcsValid(frame)) {
    ++stats_.frames_bad;
    return;
  }
  if (!AcceptsLocked(frame)) {
    ++stats_.frames_filtered;
    return;
  }
  if (receive_fifo_bytes_ + frame.size() > options_.receive_fifo_limit) {
    ++stats_.frames_dropped;
    return;
  }
  receive_fifo_bytes_ += frame.size();
  receive_fifo_.push_back({false, std::move(frame)});
  ++stats_.frames_received;
  work_.notify_all();
}

void Kd5510Chip::FlushFramesLocked() {
  std::deque<ReceiveItem> kept;
  for (ReceiveItem& item : receive_fifo_) {
    if (item.raw) {
      kept.push_back(std::move(item));
    } else {
      ++stats_.frames_dropped;
    }
  }
  receive_fifo_ = std::move(kept);
  receive_fifo_bytes_ = 0;
}

UsbResult Kd5510Chip::BulkOut(uint8_t endpoint, const uint8_t* data, uint32_t length) {
  std::lock_guard<std::mutex> send(send_mu_);
  std::shared_ptr<Cable> cable;
  int end = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!present_) return {UsbStatus::DeviceGone, 0};
    if (!configured_ || IsInEndpoint(endpoint) || !HasEndpoint(endpoint)) return {UsbStatus::Stall, 0};
    if (endpoint != EP_BULK_OUT) return {UsbStatus::Done, length};  // the extra endpoint drops data
    if (MacRunning()) {
      cable = cable_;
      end = cable_end_;
    }
  }
  SendTransfer transfer = ParseSendTransfer(data, length);
  uint64_t sent = 0;
  for (auto& frame : transfer.frames) {
    if (cable && cable->Transmit(end, std::move(frame))) ++sent;
  }
  std::lock_guard<std::mutex> lock(mu_);
  stats_.frames_sent += sent;
  stats_.frames_not_sent += transfer.frames.size() - sent;
  if (transfer.malformed) ++stats_.malformed_transfers;
  return {UsbStatus::Done, length};
}

uint64_t Kd5510Chip::SubmitIn(uint8_t endpoint, uint8_t* buffer, uint32_t length,
                              InCompletion completion) {
  std::lock_guard<std::mutex> lock(mu_);
  PendingIn transfer{++next_in_id_, endpoint, buffer, length, std::move(completion)};
  const uint64_t id = transfer.id;
  if (!present_) {
    completing_.push_back({std::move(transfer), {UsbStatus::DeviceGone, 0}});
  } else if (!configured_ || !IsInEndpoint(endpoint) || !HasEndpoint(endpoint)) {
    completing_.push_back({std::move(transfer), {UsbStatus::Stall, 0}});
  } else if (endpoint == EP_BULK_IN) {
    pending_bulk_.push_back(std::move(transfer));
  } else {
    pending_other_.push_back(std::move(transfer));  // the interrupt endpoint never sends
  }
  work_.notify_all();
  return id;
}

bool Kd5510Chip::CancelIn(uint64_t id) {
  InCompletion completion;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto match = [id](const PendingIn& p) { return p.id == id; };
    if (auto it = std::find_if(pending_bulk_.begin(), pending_bulk_.end(), match); it != pending_bulk_.end()) {
      completion = std::move(it->completion);
      pending_bulk_.erase(it);
    } else if (auto ot = std::find_if(pending_other_.begin(), pending_other_.end(), match);
               ot != pending_other_.end()) {
      completion = std::move(ot->completion);
      pending_other_.erase(ot);
    } else {
      return false;  // already completed, or claimed for completion
    }
  }
  completion({UsbStatus::Cancelled, 0});
  return true;
}

void Kd5510Chip::FailPendingLocked(UsbStatus status) {
  for (PendingIn& p : pending_bulk_) completing_.push_back({std::move(p), {status, 0}});
  for (PendingIn& p : pending_other_) completing_.push_back({std::move(p), {status, 0}});
  pending_bulk_.clear();
  pending_other_.clear();
}

void Kd5510Chip::FillReadsLocked() {
  while (!pending_bulk_.empty() && !receive_fifo_.empty()) {
    PendingIn read = std::move(pending_bulk_.front());
    pending_bulk_.pop_front();
    if (receive_fifo_.front().raw) {
      const std::vector<uint8_t>& bytes = receive_fifo_.front().bytes;
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(bytes.size(), read.length));
      if (n > 0) std::memcpy(read.buffer, bytes.data(), n);
      receive_fifo_.pop_front();
      ++stats_.raw_transfers_delivered;
      completing_.push_back({std::move(read), {UsbStatus::Done, n}});
      continue;
    }
    uint32_t used = 0;
    uint64_t packed = 0;
    while (!receive_fifo_.empty() && !receive_fifo_.front().raw &&
           AppendReceiveRecord(read.buffer, read.length, &used, receive_fifo_.front().bytes)) {
      receive_fifo_bytes_ -= receive_fifo_.front().bytes.size();
      receive_fifo_.pop_front();
      ++packed;
    }
    if (packed == 0) {
      // The frame does not fit the read at all: the host sees a babble
      // error and the frame is lost.
      receive_fifo_bytes_ -= receive_fifo_.front().bytes.size();
      receive_fifo_.pop_front();
      ++stats_.frames_dropped;
      completing_.push_back({std::move(read), {UsbStatus::Stall, 0}});
      continue;
    }
    stats_.frames_delivered += packed;
    completing_.push_back({std::move(read), {UsbStatus::Done, used}});
  }
}

void Kd5510Chip::CompleterLoop() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    work_.wait(lock, [&] {
      return stopping_ || !completing_.empty() || (!pending_bulk_.empty() && !receive_fifo_.empty());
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

}  // namespace sim
