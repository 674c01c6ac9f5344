// The chip's USB descriptors: one device, one configuration with one
// vendor-specific interface, and the string descriptors.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/efuse.h"

namespace kd5510::sim {

// Endpoint addresses the chip has.
constexpr uint8_t EP_BULK_IN = 0x81;       // receive records
constexpr uint8_t EP_BULK_OUT = 0x02;      // send transfers
constexpr uint8_t EP_INTERRUPT_IN = 0x83;  // exists, never sends
constexpr uint8_t EP_EXTRA_BULK_OUT = 0x04;  // only in a test layout; takes data and drops it

constexpr uint8_t STRING_MANUFACTURER = 1;
constexpr uint8_t STRING_PRODUCT = 2;
constexpr uint8_t STRING_SERIAL = 3;  // the MAC as 12 upper-case hex digits

// The shape of the configuration descriptor; tests vary it.
struct DescriptorLayout {
  std::vector<uint8_t> endpoints = {EP_BULK_IN, EP_BULK_OUT, EP_INTERRUPT_IN};
  bool hasInterface = true;  // false: a bare configuration, wTotalLength 9
};

// True for the addresses above; the layout may use only these.
bool KnownEndpoint(uint8_t address);
bool IsInEndpoint(uint8_t address);

std::vector<uint8_t> DeviceDescriptor(const ChipConfig& config);
std::vector<uint8_t> ConfigurationDescriptor(const DescriptorLayout& layout);
// False when the chip has no string of that index.
bool StringDescriptor(uint8_t index, const ChipConfig& config, std::vector<uint8_t>* out);

}  // namespace kd5510::sim
