// Which addresses and ids a board may be given. An address with every bit
// clear reads as a fresh chip, one with every bit set is the broadcast
// address, and one whose first byte is odd is a group (multicast) address:
// none of them names one board. Ids 0000 and FFFF are what an unprogrammed
// or absent device reports.
#pragma once

#include <span>
#include <string_view>

#include "tool/efuse/efuse_config.h"

namespace kd5510 {

enum class AddressFault { None, Zero, Broadcast, Group };

// The fault of a 12-digit address text (read as MacValue reads it).
AddressFault BoardAddressFault(std::string_view mac);

// " (all zero)", " (broadcast)" or " (a group address)": why not.
const char* AddressFaultText(AddressFault fault);

// False for the ids 0000 and FFFF.
bool IsUsableId(std::string_view word);

// Whether the area sets a MAC other than the chip's default (all zero).
bool AreaHoldsBurnedMac(std::span<const uint8_t, EFUSE_AREA_SIZE> area);

}  // namespace kd5510
