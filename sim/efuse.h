// The chip's one-time programmable configuration area and the loader its
// ROM runs over it at power-on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/chip_access.h"

namespace kd5510::sim {

using EfuseBytes = std::array<uint8_t, kd5510::EFUSE_AREA_SIZE>;

// 192 bytes, erased 0xFF. A write can only clear bits: fuses once blown stay
// blown, so new = old AND data.
class EfuseArea {
 public:
  EfuseArea() { bytes_.fill(0xFF); }

  // One access moves 4 bytes from word address `word` (2 bytes per word).
  // False when the access runs past the area.
  bool Read(uint32_t word, uint8_t out[kd5510::EFUSE_BYTES_PER_ACCESS]) const;
  bool Write(uint32_t word, const uint8_t in[kd5510::EFUSE_BYTES_PER_ACCESS]);

  // True when a 4-byte access at word address `word` stays inside the area.
  static bool AccessFits(uint32_t word);

  const EfuseBytes& Bytes() const { return bytes_; }
  void SetBytes(const EfuseBytes& bytes) { bytes_ = bytes; }

 private:
  EfuseBytes bytes_;
};

// What the ROM loader sets up from the efuse records at power-on.
struct ChipConfig {
  static constexpr size_t kManufacturerCapacity = 34;
  static constexpr size_t kProductCapacity = 50;

  std::array<uint8_t, 6> mac{};
  uint16_t vendorId = kd5510::DEFAULT_VENDOR_ID;
  uint16_t productId = kd5510::DEFAULT_PRODUCT_ID;
  // USB string descriptors as stored: bLength, 0x03, UTF-16LE code units.
  std::array<uint8_t, kManufacturerCapacity> manufacturer{};
  std::array<uint8_t, kProductCapacity> product{};
  std::array<uint8_t, 2> led{kd5510::DEFAULT_LED_0, kd5510::DEFAULT_LED_1};
  bool spiEnabled = false;

  // The built-in settings, before any record.
  static ChipConfig Defaults();
};

// The ROM loader: walks the record stream from offset 0 and writes each
// record's data bytes to target address + k in the chip's configuration
// memory. Bytes that land outside the configuration fields are ignored.
ChipConfig LoadEfuseConfig(const EfuseBytes& area);

}  // namespace kd5510::sim
