// The flash engine: a 4096-byte write ring that the host fills through the
// write window, and a shifter that consumes the ring in order and decodes
// the bit-reversed SPI command frames into NOR flash commands.
#pragma once

#include <array>
#include <cstdint>

#include "common/chip_access.h"
#include "sim/nor_flash.h"

namespace kd5510::sim {

class FlashEngine {
 public:
  explicit FlashEngine(NorFlash& flash) : flash_(flash) {}

  // Power-on: the ring read position and the decoder start over.
  void PowerOn();

  // A host write of `length` bytes at window offset `offset`. Byte i lands
  // at ring position (offset + i) mod 4096. The engine then shifts out as
  // many bytes as the write brought, from its own read position on, so a
  // write at any other offset than where the engine stands feeds it stale
  // ring bytes. A write at offset 0 that begins with a frame start restarts
  // the engine: read position 0, any partial frame dropped. That is how each
  // command sequence begins; a stream that merely wraps never does it.
  void Write(uint32_t offset, const uint8_t* data, uint32_t length, Clock::time_point now);

  // Frames the decoder threw away (unknown command, missing terminator).
  uint32_t framingErrors() const { return framingErrors_; }

 private:
  enum class State { Idle, Command, WriteEnableEnd, EraseEnd, Address, Data, ProgramEnd };

  void Shift(uint8_t wireByte, Clock::time_point now);
  void FramingError();

  NorFlash& flash_;
  std::array<uint8_t, kd5510::WRITE_WINDOW_SIZE> ring_{};
  uint32_t readPosition_ = 0;
  State state_ = State::Idle;
  uint32_t address_ = 0;
  uint32_t count_ = 0;
  std::array<uint8_t, kd5510::SPI_PAGE_SIZE> page_{};
  uint32_t framingErrors_ = 0;
};

// Reverses the bit order of one byte (bit 0 <-> bit 7, ...).
uint8_t ReverseBits(uint8_t b);

}  // namespace kd5510::sim
