// Decoding of the efuse record stream.
#pragma once

#include <cstdint>
#include <span>

#include "tool/efuse/efuse_config.h"

namespace kd5510 {

// The configuration an efuse area sets: the chip's defaults with every
// record applied in stream order. Never fails; records that match no field
// are skipped, and data running past its field is dropped.
EFUSE_CONFIG DecodeEfuseConfig(std::span<const uint8_t, EFUSE_AREA_SIZE> area);

// The configuration of an empty area.
EFUSE_CONFIG DefaultEfuseConfig();

}  // namespace kd5510
