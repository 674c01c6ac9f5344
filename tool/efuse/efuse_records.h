// Building the records that turn an area's configuration into the wanted one.
#pragma once

#include <cstdint>
#include <span>

#include "tool/efuse/efuse_config.h"

namespace kd5510 {

// The records to append behind the used part of `area` so that it decodes
// to `wanted`. Count 0 when nothing differs (with an even used length),
// when a text is longer than its descriptor holds, or when the records do
// not fit in front of the last byte of the area. Never fails.
EFUSE_RECORDS BuildEfuseRecords(std::span<const uint8_t, EFUSE_AREA_SIZE> area,
                                const EFUSE_SETTINGS& wanted);

}  // namespace kd5510
