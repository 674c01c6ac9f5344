// The chip on the bus: power, presence, the cable, the state files and the
// knobs tests turn. The default pipe is in chip_control.cpp, the data path
// in chip_datapath.cpp.
#include "sim/chip.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "common/chip_access.h"
#include "sim/descriptors.h"

namespace kd5510::sim {

using namespace usb_device;

namespace {

// Runs in the constructor's initializer list and hands the same reference back, so bad options
// throw before the completer thread is started.
const ChipOptions& Validated(const ChipOptions& options) {
  if (options.flashSize == 0 || options.flashSize % WRITE_WINDOW_SIZE != 0) {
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
      flash_(options.flashSize, options.erase),
      engine_(flash_),
      phy_(options.phy),
      controlLatency_(options.controlLatency) {
  // The listener writes through to the flash file without taking mu_, so whoever changes the flash
  // must already hold it.
  flash_.SetChangeListener([this](uint32_t offset, uint32_t length) { PersistFlashLocked(offset, length); });
  // Started last, because the thread works on this object and needs its members built and the
  // listener set.
  completer_ = std::thread([this] { CompleterLoop(); });
}

// The cable goes first and without mu_ held, because Detach waits for deliveries that take mu_.
// The flags are then set under the lock before the waiters are woken, and the join comes after the
// block so that mu_ is free while the thread winds up.
Kd5510Chip::~Kd5510Chip() {
  DetachCable();
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    present_ = false;
    FailPendingLocked(UsbStatus::DeviceGone);
    work_.notify_all();
    pauseChanged_.notify_all();
  }
  completer_.join();
}

// --- Bus presence -----------------------------------------------------------

void Kd5510Chip::PowerOn() {
  std::lock_guard<std::mutex> lock(mu_);
  // A chip that is already on keeps its state, and one being destroyed cannot come back.
  if (present_ || stopping_) return;
  const Clock::time_point now = Clock::now();
  // The configuration is taken from the efuse bytes at power-on; SetEfuse and AttachStateFiles
  // change the bytes without reloading it.
  config_ = LoadEfuseConfig(efuse_.Bytes());
  const auto& mac = config_.mac;
  registers_.clear();
  // The first address byte is the lowest here: 00 11 22 33 44 55 gives 0x33221100 in the low
  // register and 0x5544 in the high one.
  registers_[REG_MAC_LOW] = static_cast<uint32_t>(mac[0]) | (static_cast<uint32_t>(mac[1]) << 8) |
                            (static_cast<uint32_t>(mac[2]) << 16) | (static_cast<uint32_t>(mac[3]) << 24);
  registers_[REG_MAC_HIGH] = static_cast<uint32_t>(mac[4]) | (static_cast<uint32_t>(mac[5]) << 8);
  vendor_.clear();
  // The vendor pair holds the same address the other way round, last byte lowest: 00 11 22 33 44
  // 55 gives 0x22334455 and 0x0011.
  vendor_[VENDOR_MAC_LOW] = static_cast<uint32_t>(mac[5]) | (static_cast<uint32_t>(mac[4]) << 8) |
                            (static_cast<uint32_t>(mac[3]) << 16) | (static_cast<uint32_t>(mac[2]) << 24);
  vendor_[VENDOR_MAC_HIGH] = static_cast<uint32_t>(mac[1]) | (static_cast<uint32_t>(mac[0]) << 8);
  phy_.PowerOn(now);
  phyRegister_ = 0;
  phyData_ = 0;
  flash_.PowerOn();
  engine_.PowerOn();
  configured_ = false;
  remoteWakeup_ = false;
  receiveFifo_.clear();
  receiveFifoBytes_ = 0;
  UpdateHoldOffLocked();
  // Must be set before PublishLocked, which offers a link according to present_.
  present_ = true;
  PublishLocked();
}

void Kd5510Chip::Unplug() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!present_) return;
  // Cleared before PublishLocked below, so that the other end of the cable sees the offer
  // withdrawn.
  present_ = false;
  configured_ = false;
  FailPendingLocked(UsbStatus::DeviceGone);
  receiveFifo_.clear();
  receiveFifoBytes_ = 0;
  UpdateHoldOffLocked();
  PublishLocked();
  work_.notify_all();
  pauseChanged_.notify_all();
}

// Each call takes mu_ for itself, so another thread can find the chip absent in between.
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
  // attachMu_ keeps a whole attach or detach in one piece, since mu_ has to be let go in the
  // middle. It is taken before mu_, and code holding mu_ must not call in here.
  std::lock_guard<std::mutex> attach(attachMu_);
  std::shared_ptr<Cable> old;
  int oldEnd = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // With cable_ emptied under the lock, LinkLocked and PublishLocked no longer reach the old
    // cable while it is being detached.
    old = std::exchange(cable_, nullptr);
    oldEnd = cableEnd_;
  }
  // Detach waits for deliveries into this chip, which take mu_.
  if (old) old->Detach(oldEnd);
  // `cable` must not be null; DetachCable is the way to leave the chip without one.
  cable->Attach(end, this);
  std::lock_guard<std::mutex> lock(mu_);
  cable_ = std::move(cable);
  cableEnd_ = end;
  holdingOff_ = false;  // a new cable starts with no hold-off
  UpdateHoldOffLocked();
  // Attach cleared this end's offer, so the link cannot come up until the chip publishes again.
  PublishLocked();
}

void Kd5510Chip::DetachCable() {
  std::lock_guard<std::mutex> attach(attachMu_);
  std::shared_ptr<Cable> old;
  int oldEnd = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    old = std::exchange(cable_, nullptr);
    oldEnd = cableEnd_;
  }
  if (old) old->Detach(oldEnd);
}

void Kd5510Chip::SetCablePlugged(bool plugged) {
  std::lock_guard<std::mutex> lock(mu_);
  // The cable object stays attached; what changes is the offer, so plugging back in needs no new
  // AttachCable.
  cablePlugged_ = plugged;
  PublishLocked();
}

LinkState Kd5510Chip::Link() const {
  std::lock_guard<std::mutex> lock(mu_);
  return LinkLocked();
}

LinkState Kd5510Chip::LinkLocked() const {
  if (!cable_ || !present_) return LinkState{};
  // The cable's mutex is taken here while mu_ is held. The reverse order does not arise, because
  // the cable calls Deliver with its own lock released.
  return cable_->Link(cableEnd_, Clock::now());
}

void Kd5510Chip::PublishLocked() {
  if (cable_) cable_->Publish(cableEnd_, phy_.Offer(present_ && cablePlugged_));
}

// The chips share ownership of the cable. The first publishes to an empty end, and the link is
// resolved from both offers once the second has published too.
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
  // Both files are read into local vectors, and the chip's memory is replaced only when both have
  // opened, so a failure leaves efuse_ and flash_ as they were. The files attached before are
  // closed either way.
  std::lock_guard<std::mutex> lock(mu_);
  efuseFile_.Close();
  flashFile_.Close();
  std::vector<uint8_t> efuseBytes;
  std::vector<uint8_t> flashBytes;
  if (!efuseFile_.Open(paths.efuse, efuse_.Bytes().data(), EFUSE_AREA_SIZE, &efuseBytes, error)) {
    return false;
  }
  if (!flashFile_.Open(paths.flash, flash_.Bytes().data(), flash_.Size(), &flashBytes, error)) {
    efuseFile_.Close();
    return false;
  }
  EfuseBytes area;
  std::copy(efuseBytes.begin(), efuseBytes.end(), area.begin());
  efuse_.SetBytes(area);
  flash_.SetBytes(flashBytes);
  // An error left from the previous files says nothing about the new ones.
  persistError_.clear();
  return true;
}

std::string Kd5510Chip::PersistError() const {
  std::lock_guard<std::mutex> lock(mu_);
  return persistError_;
}

void Kd5510Chip::PersistEfuseLocked(size_t offset, size_t length) {
  std::string error;
  // The first failure is kept and later ones do not overwrite it; the write's caller is not told,
  // so PersistError is where it shows.
  if (!efuseFile_.WriteAt(offset, efuse_.Bytes().data() + offset, length, &error) &&
      persistError_.empty()) {
    persistError_ = error;
  }
}

void Kd5510Chip::PersistFlashLocked(uint32_t offset, uint32_t length) {
  std::string error;
  // The offset is the same in the flash and in its file, so just the changed range is written.
  if (!flashFile_.WriteAt(offset, flash_.Bytes().data() + offset, length, &error) &&
      persistError_.empty()) {
    persistError_ = error;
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

// Returns a copy made under the lock, so the caller's bytes do not change with later flash writes.
std::vector<uint8_t> Kd5510Chip::Flash() const {
  std::lock_guard<std::mutex> lock(mu_);
  return flash_.Bytes();
}

void Kd5510Chip::SetFlash(const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  flash_.SetBytes(bytes);
  // Replacing the content writes the whole flash to its file, not just the bytes that differ.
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
  // Looked up with find, so a read adds no entry; a register that was never set reads as 0.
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
  stallRules_.Add(rule);
}

void Kd5510Chip::ClearStallRules() {
  std::lock_guard<std::mutex> lock(mu_);
  stallRules_.Clear();
}

void Kd5510Chip::SetFlashAlwaysBusy(bool busy) {
  std::lock_guard<std::mutex> lock(mu_);
  flash_.SetAlwaysBusy(busy);
}

void Kd5510Chip::SetEfuseReadFlip(ReadFlip flip) {
  std::lock_guard<std::mutex> lock(mu_);
  efuseFlip_ = flip;
}

void Kd5510Chip::SetFlashReadFlip(ReadFlip flip) {
  std::lock_guard<std::mutex> lock(mu_);
  flashFlip_ = flip;
}

// The bytes join the same queue as received frames, marked by the true flag. They are not added to
// receiveFifoBytes_, and the hold-off is not worked out again.
void Kd5510Chip::QueueRawInTransfer(std::vector<uint8_t> bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  receiveFifo_.push_back({true, std::move(bytes)});
  work_.notify_all();
}

void Kd5510Chip::SetControlLatency(std::chrono::microseconds latency) {
  std::lock_guard<std::mutex> lock(mu_);
  controlLatency_ = latency;
}

void Kd5510Chip::SetControlLog(bool enabled) {
  std::lock_guard<std::mutex> lock(mu_);
  logEnabled_ = enabled;
}

std::vector<ControlRecord> Kd5510Chip::TakeControlLog() {
  std::lock_guard<std::mutex> lock(mu_);
  // Leaves an empty log behind, so each record is handed out once; whether logging is on does not
  // change.
  return std::exchange(log_, {});
}

}  // namespace kd5510::sim
