#include "sim/flash_engine.h"

#include <algorithm>
#include <array>

namespace kd5510::sim {

using kd5510::SPI_CMD_CHIP_ERASE;
using kd5510::SPI_CMD_PAGE_PROGRAM;
using kd5510::SPI_CMD_WRITE_ENABLE;
using kd5510::SPI_FRAME_FILL;
using kd5510::SPI_FRAME_START;
using kd5510::SPI_PAGE_SIZE;
using kd5510::WRITE_WINDOW_SIZE;

namespace {

constexpr std::array<uint8_t, 256> ReversedBytes() {
  std::array<uint8_t, 256> table{};
  for (unsigned b = 0; b < 256; ++b) {
    unsigned r = 0;
    for (int i = 0; i < 8; ++i) {
      if (b & (1u << i)) r |= 0x80u >> i;
    }
    table[b] = static_cast<uint8_t>(r);
  }
  return table;
}

// Every byte of an SPI programming run passes through here: a table, not a
// loop of eight bit tests per byte.
constexpr std::array<uint8_t, 256> kReversed = ReversedBytes();

}  // namespace

uint8_t ReverseBits(uint8_t b) { return kReversed[b]; }

void FlashEngine::PowerOn() {
  ring_.fill(0);
  readPosition_ = 0;
  state_ = State::Idle;
  count_ = 0;
}

void FlashEngine::Write(uint32_t offset, const uint8_t* data, uint32_t length,
                        Clock::time_point now) {
  offset %= WRITE_WINDOW_SIZE;
  if (offset == 0 && length > 0 && ReverseBits(data[0]) == SPI_FRAME_START) {
    // A frame written at the start of the window restarts the engine.
    readPosition_ = 0;
    state_ = State::Idle;
  }
  // A run longer than the ring is taken one ring's worth at a time, as the
  // engine drains the ring while the host keeps filling it.
  while (length > 0) {
    const uint32_t slice = std::min<uint32_t>(length, WRITE_WINDOW_SIZE);
    for (uint32_t i = 0; i < slice; ++i) ring_[(offset + i) % WRITE_WINDOW_SIZE] = data[i];
    for (uint32_t i = 0; i < slice; ++i) {
      Shift(ring_[readPosition_], now);
      readPosition_ = (readPosition_ + 1) % WRITE_WINDOW_SIZE;
    }
    offset = (offset + slice) % WRITE_WINDOW_SIZE;
    data += slice;
    length -= slice;
  }
}

void FlashEngine::FramingError() {
  ++framingErrors_;
  state_ = State::Idle;
}

void FlashEngine::Shift(uint8_t wireByte, Clock::time_point now) {
  const uint8_t b = ReverseBits(wireByte);
  switch (state_) {
    case State::Idle:
      // Between frames the engine hunts for a frame start; fill is ignored.
      if (b == SPI_FRAME_START) state_ = State::Command;
      return;
    case State::Command:
      if (b == SPI_CMD_WRITE_ENABLE) {
        state_ = State::WriteEnableEnd;
      } else if (b == SPI_CMD_CHIP_ERASE) {
        state_ = State::EraseEnd;
      } else if (b == SPI_CMD_PAGE_PROGRAM) {
        state_ = State::Address;
        address_ = 0;
        count_ = 0;
      } else if (b == SPI_FRAME_FILL) {
        state_ = State::Idle;
      } else if (b == SPI_FRAME_START) {
        state_ = State::Command;
      } else {
        FramingError();
      }
      return;
    case State::WriteEnableEnd:
      // The fill byte ends the command; only then does the flash act on it.
      if (b != SPI_FRAME_FILL) return FramingError();
      flash_.WriteEnable(now);
      state_ = State::Command;
      return;
    case State::EraseEnd:
      if (b != SPI_FRAME_FILL) return FramingError();
      flash_.ChipErase(now);
      state_ = State::Command;
      return;
    case State::Address:
      address_ = (address_ << 8) | b;
      if (++count_ == 3) {
        state_ = State::Data;
        count_ = 0;
      }
      return;
    case State::Data:
      page_[count_] = b;
      if (++count_ == SPI_PAGE_SIZE) state_ = State::ProgramEnd;
      return;
    case State::ProgramEnd:
      if (b != SPI_FRAME_FILL) return FramingError();
      flash_.PageProgram(address_, page_.data(), SPI_PAGE_SIZE, now);
      state_ = State::Command;
      return;
  }
}

}  // namespace kd5510::sim

