// The SPI image looked at before any adapter's flash is erased: an erase
// followed by a missing or unusable image leaves the adapter blank.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace kd5510 {

// The image as the tool names it, .\KD5510.ISO in the working directory.
std::filesystem::path SpiImagePath();

// True when `path` is a readable regular file that is not empty and fits
// the flash addresses behind the prefix; otherwise false with the reason.
// The flash's own size is not known here: the chip's flash engine only
// sends, so no identification can be read back (see ProgramSpiFlash for
// how a flash too small shows).
bool CheckSpiImage(const std::filesystem::path& path, std::string& error);

}  // namespace kd5510
