// Which addresses and ids a board may be given. An address with every bit
// clear reads as a fresh chip, one with every bit set is the broadcast
// address, and one whose first byte is odd is a group (multicast) address:
// none of them names one board. Ids 0000 and FFFF are what an unprogrammed
// or absent device reports.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "tool/efuse/efuse_completeness.h"
#include "tool/efuse/efuse_config.h"

namespace kd5510 {

enum class AddressFault { None, Zero, Broadcast, Group };

// The fault of an address text, its bytes read pair by pair as a burn
// reads them.
AddressFault BoardAddressFault(std::string_view mac);

// " (all zero)", " (broadcast)" or " (a group address)": why not.
const char* AddressFaultText(AddressFault fault);

// False for the ids 0000 and FFFF.
bool IsUsableId(std::string_view word);

// Whether the area sets a MAC other than the chip's default (all zero).
bool AreaHoldsBurnedMac(std::span<const uint8_t, EFUSE_AREA_SIZE> area);

// Whether the area's MAC ends in an erased byte: what a burn stopped inside
// its MAC record leaves, and what one address in 256 looks like whole. The
// records alone cannot tell the two apart; the log can.
bool MacEndsErased(std::span<const uint8_t, EFUSE_AREA_SIZE> area);

// The judgement of an area that holds a MAC, with the log's word on a MAC
// that ends erased: not recorded as burned there, it may be cut short.
AreaCompleteness JudgeBurnedArea(std::span<const uint8_t, EFUSE_AREA_SIZE> area, const EFUSE_SETTINGS& current,
                                 const std::function<bool(const std::string& mac)>& logged);

}  // namespace kd5510
