// The chip's internal PHY as the driver programs it through
// REG_PHY_ACCESS: register numbers, the values the chip initialisation
// writes, and the auto-negotiation advertisements.
#pragma once

#include "common/chip_access.h"
#include "platform/kernel/types.h"

// IEEE 802.3 clause 22 registers.
constexpr USHORT PHY_REG_CONTROL = 0;
constexpr USHORT PHY_REG_ADVERTISEMENT = 4;
constexpr USHORT PHY_REG_GIGABIT_CONTROL = 9;
constexpr USHORT PHY_REG_MMD_CONTROL = 13;
constexpr USHORT PHY_REG_MMD_DATA = 14;
// PHY-specific registers; 31 selects a register page.
constexpr USHORT PHY_REG_SPECIFIC_16 = 16;
constexpr USHORT PHY_REG_SPECIFIC_24 = 24;
constexpr USHORT PHY_REG_SPECIFIC_25 = 25;
constexpr USHORT PHY_REG_SPECIFIC_26 = 26;
constexpr USHORT PHY_REG_PAGE_SELECT = 31;

// Control: reset, auto-negotiation enable, restart auto-negotiation.
constexpr USHORT PHY_CONTROL_RESET_AND_RESTART_AN = 0x9200;

// Advertisements: selector 1 (IEEE 802.3), pause and asymmetric pause
// (0x0C00), and the modes.
constexpr USHORT PHY_ADVERTISE_10_HALF = 0x0C21;
constexpr USHORT PHY_ADVERTISE_10_HALF_FULL = 0x0C61;
constexpr USHORT PHY_ADVERTISE_10_100_HALF = 0x0CE1;
constexpr USHORT PHY_ADVERTISE_ALL_10_100 = 0x0DE1;

// The REG_PHY_ACCESS value that writes `value` to PHY register `reg`.
constexpr ULONG PhyWriteValue(USHORT reg, USHORT value) {
  return kd5510::PHY_ACCESS_WRITE + reg * kd5510::PHY_REGISTER_SHIFT + value;
}
