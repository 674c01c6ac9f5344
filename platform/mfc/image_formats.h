// Reading the headers of the picture resources: a bitmap file (BMP) and an
// icon file (ICO). Only what the framework shows of a picture is taken: its
// size and colour depth. A file that is cut short or malformed is refused.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace kd5510::mfc {

struct ImageInfo {
  int width = 0;
  int height = 0;
  int bitsPerPixel = 0;
};

std::optional<ImageInfo> ParseBitmapFile(std::span<const std::uint8_t> bytes);

// Picks the image of the wanted size when the icon holds one, else the first.
std::optional<ImageInfo> ParseIconFile(std::span<const std::uint8_t> bytes, int wantWidth,
                                       int wantHeight);

}  // namespace kd5510::mfc
