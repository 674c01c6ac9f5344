// Small picture files built in memory for the resource tests.
#pragma once

#include <cstdint>
#include <vector>

namespace mfc_test {

inline void PutLe(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// An uncompressed bitmap file of the given size and depth, pixels zero.
inline std::vector<std::uint8_t> MakeBitmapFile(int width, int height, int bits) {
  const std::uint32_t rowBytes = ((static_cast<std::uint32_t>(width) * bits + 31) / 32) * 4;
  const std::uint32_t pixelBytes = rowBytes * static_cast<std::uint32_t>(height < 0 ? -height : height);
  std::vector<std::uint8_t> out(54 + pixelBytes, 0);
  out[0] = 'B';
  out[1] = 'M';
  PutLe(out, 2, static_cast<std::uint32_t>(out.size()), 4);
  PutLe(out, 10, 54, 4);
  PutLe(out, 14, 40, 4);
  PutLe(out, 18, static_cast<std::uint32_t>(width), 4);
  PutLe(out, 22, static_cast<std::uint32_t>(height), 4);
  PutLe(out, 26, 1, 2);
  PutLe(out, 28, static_cast<std::uint32_t>(bits), 2);
  return out;
}

// An icon file with one image per size given (width = height), 32 bits.
inline std::vector<std::uint8_t> MakeIconFile(const std::vector<int>& sizes) {
  constexpr std::uint32_t kImageBytes = 40;  // stands in for the image data
  std::vector<std::uint8_t> out(6 + 16 * sizes.size() + kImageBytes * sizes.size(), 0);
  PutLe(out, 2, 1, 2);
  PutLe(out, 4, static_cast<std::uint32_t>(sizes.size()), 2);
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const std::size_t entry = 6 + 16 * i;
    out[entry] = static_cast<std::uint8_t>(sizes[i] == 256 ? 0 : sizes[i]);
    out[entry + 1] = out[entry];
    PutLe(out, entry + 6, 32, 2);
    PutLe(out, entry + 8, kImageBytes, 4);
    PutLe(out, entry + 12, static_cast<std::uint32_t>(6 + 16 * sizes.size() + kImageBytes * i), 4);
  }
  return out;
}

}  // namespace mfc_test
