/*
 * Checks the headers of BMP and ICO data held in memory and takes out size and colour depth,
 * without decoding pixels. The small readers at the top assemble little-endian numbers and do not
 * check bounds, so each parser first makes sure the buffer covers the fields it will read. Refused
 * data gives nullopt.
 */
#include "platform/mfc/image_formats.h"

namespace kd5510::mfc {

namespace {

// The caller guarantees that at + 1 is inside the buffer. The low byte comes first: 34 12 in hex
// gives 0x1234.
std::uint32_t U16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t U32(std::span<const std::uint8_t> b, std::size_t at) {
  return U16(b, at) | (U16(b, at + 2) << 16);
}
std::int32_t I32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::int32_t>(U32(b, at));
}

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::size_t kInfoHeaderSize = 40;
constexpr std::uint32_t kCompressionNone = 0;
constexpr std::uint32_t kCompressionBitFields = 3;

bool DepthKnown(std::uint32_t bits) {
  return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

}  // namespace

std::optional<ImageInfo> ParseBitmapFile(std::span<const std::uint8_t> b) {
  // These 54 bytes cover the fixed fields read below, the last being compression at offsets 30 to
  // 33.
  if (b.size() < kFileHeaderSize + kInfoHeaderSize) return std::nullopt;
  if (b[0] != 'B' || b[1] != 'M') return std::nullopt;
  const std::uint32_t pixelOffset = U32(b, 10);
  const std::uint32_t headerSize = U32(b, 14);
  const std::int32_t width = I32(b, 18);
  const std::int32_t height = I32(b, 22);
  const std::uint32_t planes = U16(b, 26);
  const std::uint32_t bits = U16(b, 28);
  const std::uint32_t compression = U32(b, 30);
  if (headerSize < kInfoHeaderSize || planes != 1 || !DepthKnown(bits)) return std::nullopt;
  if (compression != kCompressionNone && compression != kCompressionBitFields) return std::nullopt;
  // A negative height is legal and means the rows are stored top-down. The limits also keep the
  // negation and the size product below from overflowing.
  if (width <= 0 || height == 0 || width > 0x10000 || height > 0x10000 || height < -0x10000) {
    return std::nullopt;
  }
  const std::uint64_t rows = static_cast<std::uint64_t>(height < 0 ? -height : height);
  // Rows are padded to whole 4-byte units: 10 pixels at 24 bits are 240 bits, and (240 + 31) / 32
  // = 8 units, or 32 bytes.
  const std::uint64_t rowBytes = ((static_cast<std::uint64_t>(width) * bits + 31) / 32) * 4;
  if (pixelOffset < kFileHeaderSize + headerSize) return std::nullopt;
  if (pixelOffset + rowBytes * rows > b.size()) return std::nullopt;
  return ImageInfo{width, static_cast<int>(rows), static_cast<int>(bits)};
}

std::optional<ImageInfo> ParseIconFile(std::span<const std::uint8_t> b, int wantWidth,
                                       int wantHeight) {
  constexpr std::size_t kDirSize = 6;
  constexpr std::size_t kEntrySize = 16;
  if (b.size() < kDirSize) return std::nullopt;
  if (U16(b, 0) != 0 || U16(b, 2) != 1) return std::nullopt;
  const std::uint32_t count = U16(b, 4);
  if (count == 0 || b.size() < kDirSize + count * kEntrySize) return std::nullopt;
  std::optional<ImageInfo> first;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t at = kDirSize + i * kEntrySize;
    // A size byte cannot hold 256, so the format writes it as 0.
    const int width = b[at] == 0 ? 256 : b[at];
    const int height = b[at + 1] == 0 ? 256 : b[at + 1];
    const std::uint32_t bits = U16(b, at + 6);
    // Kept in 64 bits so that offset + size cannot wrap round and pass the bounds check.
    const std::uint64_t size = U32(b, at + 8);
    const std::uint64_t offset = U32(b, at + 12);
    if (size == 0 || offset + size > b.size()) return std::nullopt;
    const ImageInfo info{width, height, static_cast<int>(bits)};
    // An exact match ends the search, so later entries are not checked.
    if (width == wantWidth && height == wantHeight) return info;
    if (!first) first = info;
  }
  return first;
}

}  // namespace kd5510::mfc
