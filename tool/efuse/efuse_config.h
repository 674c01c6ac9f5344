// The efuse configuration image: the decoded configuration of a 192-byte
// efuse area, the wanted configuration as the operator enters it, and the
// records that turn one into the other.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "common/chip_access.h"

namespace kd5510 {

using EfuseArea = std::array<uint8_t, EFUSE_AREA_SIZE>;

// Record layout: a 3-byte header (address bits 23..21 and length code,
// address bits 15..8, address bits 7..0), then the data bytes.
constexpr uint32_t EFUSE_RECORD_HEADER_SIZE = 3;
constexpr uint8_t EFUSE_HEADER_ADDRESS_BITS = 0xE0;  // header byte 0, address bits 23..21
constexpr uint8_t EFUSE_HEADER_LENGTH_MASK = 0x1F;   // header byte 0, length code L
constexpr uint8_t EFUSE_HEADER_DOUBLE_LENGTH = 0x80; // set: data length 2 * (L + 1)
constexpr uint32_t EFUSE_RECORD_MAX_DATA = 32;       // longest record the tool writes
constexpr uint8_t EFUSE_FILLER = 0x00;
constexpr uint8_t EFUSE_FILL = 0xFF;  // pads the output to whole 4-byte accesses

// Field sizes of the decoded configuration.
constexpr uint32_t EFUSE_MAC_SIZE = 6;
constexpr uint32_t EFUSE_IDS_SIZE = 4;  // VID low, VID high, PID low, PID high
constexpr uint32_t EFUSE_LED_SIZE = 2;
constexpr uint32_t EFUSE_MANUFACTURER_MAX_CHARS = 16;
constexpr uint32_t EFUSE_PRODUCT_MAX_CHARS = 24;
constexpr uint32_t EFUSE_MANUFACTURER_DESCRIPTOR_SIZE = 2 + 2 * EFUSE_MANUFACTURER_MAX_CHARS;  // 34
constexpr uint32_t EFUSE_PRODUCT_DESCRIPTOR_SIZE = 2 + 2 * EFUSE_PRODUCT_MAX_CHARS;            // 50

// The last start address each ranged field still answers to; a record
// starting behind it is not applied.
constexpr uint32_t EFUSE_TARGET_MAC_LAST = 0x20C005;
constexpr uint32_t EFUSE_TARGET_IDS_LAST = 0x40C053;
constexpr uint32_t EFUSE_TARGET_MANUFACTURER_LAST = 0x40C0F1;
constexpr uint32_t EFUSE_TARGET_PRODUCT_LAST = 0x40C127;

// The configuration decoded from an efuse area. What no record sets keeps
// the chip's default.
struct EFUSE_CONFIG {
  std::array<uint8_t, EFUSE_MAC_SIZE> mac{};
  std::array<uint8_t, EFUSE_MANUFACTURER_DESCRIPTOR_SIZE> manufacturer{};  // string descriptor
  std::array<uint8_t, EFUSE_PRODUCT_DESCRIPTOR_SIZE> product{};            // string descriptor
  uint16_t vid = 0;
  uint16_t pid = 0;
  std::array<uint8_t, EFUSE_LED_SIZE> led{};
  int32_t spiEnable = 0;   // 0 or 1
  int32_t usedLength = 0;  // offset where decoding stopped, 0..192

  friend bool operator==(const EFUSE_CONFIG&, const EFUSE_CONFIG&) = default;
};

// The wanted configuration, as the dialog's fields and the settings file
// hold it: 8-bit texts and the SPI check state.
struct EFUSE_SETTINGS {
  std::string mac;   // 12 hex digits, byte 0 first
  std::string manu;  // manufacturer text, at most 16 characters
  std::string pros;  // product text, at most 24 characters
  std::string vid;   // 4 hex digits, most significant first
  std::string pid;   // 4 hex digits, most significant first
  std::string led;   // 4 hex digits: LED byte 0, then LED byte 1
  int bspi = 0;      // 1 enables the SPI flash; anything else leaves it disabled

  friend bool operator==(const EFUSE_SETTINGS&, const EFUSE_SETTINGS&) = default;
};

// What to burn: `count` bytes of `bytes`, from word address `startWord`.
// A count of 0 means nothing is to be written.
struct EFUSE_RECORDS {
  std::array<uint8_t, EFUSE_AREA_SIZE> bytes{};
  uint32_t count = 0;
  uint32_t startWord = 0;
};

}  // namespace kd5510
