// An SPI NOR flash as the chip's flash engine drives it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace kd5510::sim {

using Clock = std::chrono::steady_clock;

struct EraseTiming {
  // The busy register reads nonzero this many times after a chip erase
  // starts, and at least for `time`; both must pass before it reads 0.
  uint32_t busyReads = 3;
  std::chrono::microseconds time{0};
};

// NOR rules: an erase sets every byte to 0xFF, a program only clears bits
// and wraps inside its 256-byte page, and both need the write-enable latch,
// which each of them clears. Addresses wrap at the flash size.
class NorFlash {
 public:
  NorFlash(uint32_t size, EraseTiming timing);

  uint32_t Size() const { return static_cast<uint32_t>(bytes_.size()); }

  // Power-on: the array keeps its content; latch and busy state reset.
  void PowerOn();

  // Commands; each is ignored while an erase is still running.
  void WriteEnable(Clock::time_point now);
  void ChipErase(Clock::time_point now);
  void PageProgram(uint32_t address, const uint8_t* data, uint32_t length, Clock::time_point now);

  // The busy register: nonzero while an erase runs. Every nonzero read counts
  // toward the erase's end.
  uint32_t ReadBusy(Clock::time_point now);
  bool Busy(Clock::time_point now) const;
  void SetAlwaysBusy(bool always) { alwaysBusy_ = always; }

  uint8_t Read(uint32_t address) const { return bytes_[address % bytes_.size()]; }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  void SetBytes(const std::vector<uint8_t>& bytes);

  // Called with the changed range after every erase and program, so the
  // content can be written through to its file.
  void SetChangeListener(std::function<void(uint32_t offset, uint32_t length)> listener) {
    onChange_ = std::move(listener);
  }

  // Counters for tests and diagnostics.
  uint32_t ignoredCommands() const { return ignoredCommands_; }

 private:
  std::vector<uint8_t> bytes_;
  EraseTiming timing_;
  bool writeEnabled_ = false;
  bool erasing_ = false;
  bool alwaysBusy_ = false;
  uint32_t busyReadsSeen_ = 0;
  Clock::time_point eraseStarted_{};
  uint32_t ignoredCommands_ = 0;
  std::function<void(uint32_t, uint32_t)> onChange_;
};

}  // namespace kd5510::sim
