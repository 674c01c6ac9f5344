/*
 * Recognises MAC control frames and reads the pause time from a PAUSE frame, in the unit
 * PauseDuration converts to a time.
 */
#include "sim/mac_control.h"

#include <algorithm>

namespace kd5510::sim {

namespace {

constexpr uint8_t kPauseAddress[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x01};
constexpr size_t kEtherTypeOffset = 12;
constexpr size_t kOpcodeOffset = 14;
constexpr size_t kPauseTimeOffset = 16;
constexpr uint16_t kMacControlType = 0x8808;
constexpr uint16_t kPauseOpcode = 0x0001;
constexpr int64_t kBitsPerQuantum = 512;

uint16_t Big16(const std::vector<uint8_t>& frame, size_t offset) {
  return static_cast<uint16_t>(frame[offset] << 8 | frame[offset + 1]);
}

}  // namespace

bool IsMacControlFrame(const std::vector<uint8_t>& frame) {
  return frame.size() >= kEtherTypeOffset + 2 && Big16(frame, kEtherTypeOffset) == kMacControlType;
}

std::optional<uint16_t> PauseQuanta(const std::vector<uint8_t>& frame) {
  // The length is checked before the fields are read: the pause time ends at byte 18, and a
  // shorter frame yields nothing.
  if (!IsMacControlFrame(frame) || frame.size() < kPauseTimeOffset + 2) return std::nullopt;
  if (!std::equal(kPauseAddress, kPauseAddress + 6, frame.begin())) return std::nullopt;
  if (Big16(frame, kOpcodeOffset) != kPauseOpcode) return std::nullopt;
  return Big16(frame, kPauseTimeOffset);
}

Clock::duration PauseDuration(uint16_t quanta, bool speed100) {
  const int64_t bits = int64_t{quanta} * kBitsPerQuantum;
  // One bit lasts 10 ns at 100 Mbit/s and 100 ns at 10 Mbit/s. The longest pause, 65535 quanta, is
  // about 336 ms or 3.36 s.
  return std::chrono::nanoseconds(bits * (speed100 ? 10 : 100));
}

}  // namespace kd5510::sim
