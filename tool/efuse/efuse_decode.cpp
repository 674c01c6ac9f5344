/*
 * Starts from the chip's defaults and lays each record of the stream over them in order, so where
 * two records set the same byte the later one stands. The walk calls back with offsets into the
 * area, and the callback routes the data by the record's start address. VID and PID pass through a
 * byte buffer on the way, since a record may start at any of their four bytes, and become numbers
 * again once the walk is over.
 */
#include "tool/efuse/efuse_decode.h"

#include <algorithm>

#include "common/byte_order.h"
#include "tool/efuse/descriptor_text.h"
#include "tool/efuse/efuse_stream.h"

namespace kd5510 {
namespace {

// A field that records address by their start: data byte k of a record
// starting at first + p lands at position p + k, as far as the field goes.
struct RangedField {
  uint32_t first;
  uint32_t last;
  std::span<uint8_t> bytes;
};

// Needs a target the caller has checked against first, or the subtraction would wrap. A MAC record
// starting at position 2 with 6 data bytes finds room for 4, so its last 2 are dropped.
void CopyIntoField(const RangedField& field, uint32_t target, std::span<const uint8_t> data) {
  const size_t position = target - field.first;
  const size_t room = field.bytes.size() - position;
  const size_t n = std::min(room, data.size());
  std::copy_n(data.begin(), n, field.bytes.begin() + static_cast<std::ptrdiff_t>(position));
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

  const uint32_t used = WalkEfuseRecords(area, [&](const EfuseRecordAt& record) {
    const std::span<const uint8_t> data = area.subspan(record.data, record.end - record.data);
    for (const RangedField& field : ranged) {
      if (record.target >= field.first && record.target <= field.last) CopyIntoField(field, record.target, data);
    }
    // LED and SPI match on the exact start address only. A record has at least one data byte, so
    // data[0] exists; a one-byte LED record keeps the LED byte 1 set before it.
    if (record.target == EFUSE_TARGET_LED) {
      config.led[0] = data[0];
      if (data.size() > 1) config.led[1] = data[1];
    } else if (record.target == EFUSE_TARGET_SPI) {
      config.spiEnable = (data[0] & EFUSE_SPI_ENABLE_BIT) ? 1 : 0;
    }
  });

  config.usedLength = static_cast<int32_t>(used);
  config.vid = LoadLe16(&ids[0]);
  config.pid = LoadLe16(&ids[2]);
  return config;
}

}  // namespace kd5510
