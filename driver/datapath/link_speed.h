// LinkSpeed values, in units of 100 bit/s, as the link poll stores them and
// the OID handlers report them (0 until the first successful poll).
#pragma once

#include "platform/kernel/types.h"

constexpr ULONG LINK_SPEED_100_MBPS = 1000000;
constexpr ULONG LINK_SPEED_10_MBPS = 100000;
