#include "tool/efuse/efuse_decode.h"

#include <algorithm>

#include "common/byte_order.h"
#include "tool/efuse/descriptor_text.h"

namespace kd5510 {
namespace {

// A field that records address by their start: data byte k of a record
// starting at first + p lands at position p + k, as far as the field goes.
struct RangedField {
  uint32_t first;
  uint32_t last;
  std::span<uint8_t> bytes;
};

void CopyIntoField(const RangedField& field, uint32_t target, std::span<const uint8_t> data) {
  const size_t position = target - field.first;
  const size_t room = field.bytes.size() - position;
  const size_t n = std::min(room, data.size());
  std::copy_n(data.begin(), n, field.bytes.begin() + static_cast<std::ptrdiff_t>(position));
}

bool IsEndMarker(uint8_t b0, uint8_t b1, uint8_t b2) {
  return (b0 & EFUSE_HEADER_ADDRESS_BITS) == EFUSE_HEADER_ADDRESS_BITS && b1 == 0xFF && b2 == 0xFF;
}

void CopyDescriptor(std::span<uint8_t> field, std::string_view text) {
  std::vector<uint8_t> descriptor = BuildStringDescriptor(text);
  std::copy_n(descriptor.begin(), std::min(descriptor.size(), field.size()), field.begin());
}

}  // namespace

EFUSE_CONFIG DefaultEfuseConfig() {
  EFUSE_CONFIG config;
  CopyDescriptor(config.manufacturer, DEFAULT_MANUFACTURER);
  CopyDescriptor(config.product, DEFAULT_PRODUCT);
  config.vid = DEFAULT_VENDOR_ID;
  config.pid = DEFAULT_PRODUCT_ID;
  config.led = {DEFAULT_LED_0, DEFAULT_LED_1};
  return config;
}

EFUSE_CONFIG DecodeEfuseConfig(std::span<const uint8_t, EFUSE_AREA_SIZE> area) {
  EFUSE_CONFIG config = DefaultEfuseConfig();
  std::array<uint8_t, EFUSE_IDS_SIZE> ids{};
  StoreLe16(&ids[0], config.vid);
  StoreLe16(&ids[2], config.pid);

  const RangedField ranged[] = {
      {EFUSE_TARGET_MAC, EFUSE_TARGET_MAC_LAST, config.mac},
      {EFUSE_TARGET_IDS, EFUSE_TARGET_IDS_LAST, ids},
      {EFUSE_TARGET_MANUFACTURER, EFUSE_TARGET_MANUFACTURER_LAST, config.manufacturer},
      {EFUSE_TARGET_PRODUCT, EFUSE_TARGET_PRODUCT_LAST, config.product},
  };

  uint32_t offset = 0;
  while (offset < EFUSE_AREA_SIZE) {
    if (area[offset] == EFUSE_FILLER) {
      ++offset;
      continue;
    }
    // Every record carries at least one data byte, so a header needs four.
    if (offset + EFUSE_RECORD_HEADER_SIZE + 1 > EFUSE_AREA_SIZE) break;
    const uint8_t b0 = area[offset];
    const uint8_t b1 = area[offset + 1];
    const uint8_t b2 = area[offset + 2];
    if (IsEndMarker(b0, b1, b2)) break;

    uint32_t length = (b0 & EFUSE_HEADER_LENGTH_MASK) + 1u;
    if (b0 & EFUSE_HEADER_DOUBLE_LENGTH) length *= 2;
    if (offset + EFUSE_RECORD_HEADER_SIZE + length > EFUSE_AREA_SIZE) break;

    const uint32_t target = (static_cast<uint32_t>(b0 & EFUSE_HEADER_ADDRESS_BITS) << 16) |
                            (static_cast<uint32_t>(b1) << 8) | b2;
    const std::span<const uint8_t> data = area.subspan(offset + EFUSE_RECORD_HEADER_SIZE, length);

    for (const RangedField& field : ranged) {
      if (target >= field.first && target <= field.last) CopyIntoField(field, target, data);
    }
    if (target == EFUSE_TARGET_LED) {
      config.led[0] = data[0];
      if (data.size() > 1) config.led[1] = data[1];
    } else if (target == EFUSE_TARGET_SPI) {
      config.spiEnable = (data[0] & EFUSE_SPI_ENABLE_BIT) ? 1 : 0;
    }
    offset += EFUSE_RECORD_HEADER_SIZE + length;
  }

  config.usedLength = static_cast<int32_t>(offset);
  config.vid = LoadLe16(&ids[0]);
  config.pid = LoadLe16(&ids[2]);
  return config;
}

}  // namespace kd5510
