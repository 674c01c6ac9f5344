// Little-endian byte strings for writing OID buffers and answers out in
// tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace oid_test {

using Bytes = std::vector<uint8_t>;

// The low byte comes first: 0x0001010E becomes 0E 01 01 00.
inline Bytes Le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

inline Bytes Le16(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }

// The operands are std::vector, so argument-dependent lookup does not search oid_test; a test
// outside it needs a using-declaration for this operator.
inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A write past the end grows the buffer, with zeros in any gap.
inline void PutLe32(Bytes* bytes, size_t offset, uint32_t v) {
  if (bytes->size() < offset + 4) bytes->resize(offset + 4);
  for (int i = 0; i < 4; ++i) (*bytes)[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The caller must make sure that offset + 4 bytes exist; nothing is checked here.
inline uint32_t GetLe32(const Bytes& bytes, size_t offset) {
  return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
         static_cast<uint32_t>(bytes[offset + 2]) << 16 |
         static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

}  // namespace oid_test
