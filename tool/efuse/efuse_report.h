// The report of an efuse area: the raw bytes as 12 hex lines, then the
// configuration they decode to.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/chip_access.h"

namespace kd5510 {

// Every line but the last ends in `lineEnd` ("\r\n" in the message area,
// "\n" on the command line); the report ends with "SPI:Enabled" or
// "SPI:Disabled".
// Every field is reported whatever the area holds: the strings as
// DescriptorReportText shows them, so the report is valid UTF-8 with no
// control character but its line ends.
std::string FormatEfuseReport(std::span<const uint8_t, EFUSE_AREA_SIZE> area,
                              std::string_view lineEnd);

}  // namespace kd5510
