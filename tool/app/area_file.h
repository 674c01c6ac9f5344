// Efuse area files of the offline commands: exactly 192 raw bytes.
#pragma once

#include <string>

#include "tool/efuse/efuse_config.h"

namespace kd5510 {

// Reads `path` into `area`. Returns false with a one-line `error` when the
// file cannot be opened or read, or does not hold exactly 192 bytes.
bool ReadAreaFile(const std::string& path, EfuseArea& area, std::string& error);

}  // namespace kd5510
