// The SPI image looked at before any adapter's flash is erased: an erase
// followed by a missing or unusable image leaves the adapter blank.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace kd5510 {

// Page program frames carry 24-bit addresses; the image goes behind the
// 4096-byte prefix.
constexpr uint64_t SPI_ADDRESSABLE_BYTES = uint64_t{1} << 24;

// The image as the tool names it, .\KD5510.ISO in the working directory.
std::filesystem::path SpiImagePath();

// True when `path` is a readable regular file that is not empty and fits
// the flash addresses behind the prefix; otherwise false with the reason.
bool CheckSpiImage(const std::filesystem::path& path, std::string& error);

}  // namespace kd5510
