/*
 * Models the flash array in memory, with the time passed in by the caller instead of read from a
 * clock. A program or erase needs a WriteEnable of its own first. ChipErase fills the array at
 * once and only the busy state lingers; ReadBusy counts the polls that Busy weighs against the
 * timing.
 */
#include "sim/nor_flash.h"

#include <algorithm>

namespace kd5510::sim {

namespace {
constexpr uint32_t kPageSize = 256;
}

NorFlash::NorFlash(uint32_t size, EraseTiming timing) : bytes_(size, 0xFF), timing_(timing) {}

void NorFlash::PowerOn() {
  writeEnabled_ = false;
  erasing_ = false;
  busyReadsSeen_ = 0;
}

bool NorFlash::Busy(Clock::time_point now) const {
  if (alwaysBusy_) return true;
  if (!erasing_) return false;
  return busyReadsSeen_ < timing_.busyReads || now < eraseStarted_ + timing_.time;
}

uint32_t NorFlash::ReadBusy(Clock::time_point now) {
  // With busyReads 3 and time 0, three reads return 1 and the fourth lands here, clears erasing_
  // and returns 0.
  if (!Busy(now)) {
    erasing_ = false;
    return 0;
  }
  ++busyReadsSeen_;
  return 1;
}

void NorFlash::WriteEnable(Clock::time_point now) {
  if (Busy(now)) {
    ++ignoredCommands_;
    return;
  }
  writeEnabled_ = true;
}

void NorFlash::ChipErase(Clock::time_point now) {
  if (Busy(now) || !writeEnabled_) {
    ++ignoredCommands_;
    return;
  }
  writeEnabled_ = false;
  std::fill(bytes_.begin(), bytes_.end(), 0xFF);
  erasing_ = true;
  busyReadsSeen_ = 0;
  eraseStarted_ = now;
  if (onChange_) onChange_(0, Size());
}

void NorFlash::PageProgram(uint32_t address, const uint8_t* data, uint32_t length,
                           Clock::time_point now) {
  if (Busy(now) || !writeEnabled_) {
    ++ignoredCommands_;
    return;
  }
  writeEnabled_ = false;
  const uint64_t size = bytes_.size();
  const uint64_t page = (address % size) / kPageSize * kPageSize;
  const uint32_t start = address % kPageSize;
  for (uint32_t i = 0; i < length; ++i) {
    // Only the offset inside the page wraps: from address 510 the page is 256 and start is 254, so
    // the third byte goes to 256, not 512.
    const uint64_t at = (page + (start + i) % kPageSize) % size;
    bytes_[at] &= data[i];
  }
  if (onChange_) onChange_(static_cast<uint32_t>(page), kPageSize);
}

void NorFlash::SetBytes(const std::vector<uint8_t>& bytes) {
  std::fill(bytes_.begin(), bytes_.end(), 0xFF);
  std::copy_n(bytes.begin(), std::min(bytes.size(), bytes_.size()), bytes_.begin());
}

}  // namespace kd5510::sim
