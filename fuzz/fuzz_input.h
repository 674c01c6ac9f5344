// The fuzz input taken apart field by field. Every read is defined for any
// input: once the bytes run out, numbers read as their lowest value and
// byte runs come back empty, so a short input is just a quiet one. Plain
// C++, so the harnesses build with any compiler for the corpus replay.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kd5510::fuzz {

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  size_t Remaining() const { return size_ - position_; }
  bool Empty() const { return Remaining() == 0; }

  uint8_t Byte() { return position_ < size_ ? data_[position_++] : 0; }
  bool Bool() { return (Byte() & 1) != 0; }
  uint16_t U16() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
  uint32_t U32() { return static_cast<uint32_t>(U16()) | static_cast<uint32_t>(U16()) << 16; }

  // A value in [low, high], from as few bytes as the range needs.
  uint32_t Range(uint32_t low, uint32_t high) {
    const uint64_t span = static_cast<uint64_t>(high) - low + 1;
    uint64_t value = 0;
    for (uint64_t reach = 1; reach < span; reach <<= 8) value = value << 8 | Byte();
    return static_cast<uint32_t>(low + value % span);
  }

  // Up to `count` bytes, fewer when the input ends first.
  std::vector<uint8_t> Bytes(size_t count) {
    const size_t n = count < Remaining() ? count : Remaining();
    std::vector<uint8_t> out(data_ + position_, data_ + position_ + n);
    position_ += n;
    return out;
  }
  // A byte run whose length (at most `max`) the input chooses first.
  std::vector<uint8_t> SizedBytes(size_t max) { return Bytes(Range(0, static_cast<uint32_t>(max))); }
  std::string Text(size_t max) {
    const std::vector<uint8_t> bytes = SizedBytes(max);
    return std::string(bytes.begin(), bytes.end());
  }
  std::vector<uint8_t> Rest() { return Bytes(Remaining()); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

}  // namespace kd5510::fuzz
