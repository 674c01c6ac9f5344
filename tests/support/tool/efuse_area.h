// Efuse areas for the chips of a driver host run by a test, written the
// way the tool writes them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/chip_access.h"
#include "tool/efuse/efuse_records.h"

namespace kd5510::testing {

// An efuse area whose records give the chip `mac` (12 hex digits) and keep
// every other setting at the chip's default, so the driver still binds it.
inline std::array<uint8_t, EFUSE_AREA_SIZE> EfuseAreaWithMac(const std::string& mac) {
  std::array<uint8_t, EFUSE_AREA_SIZE> area;
  area.fill(0xFF);
  char vid[8], pid[8], led[8];
  std::snprintf(vid, sizeof vid, "%04X", DEFAULT_VENDOR_ID);
  std::snprintf(pid, sizeof pid, "%04X", DEFAULT_PRODUCT_ID);
  std::snprintf(led, sizeof led, "%02X%02X", DEFAULT_LED_0, DEFAULT_LED_1);
  EFUSE_SETTINGS wanted{mac, DEFAULT_MANUFACTURER, DEFAULT_PRODUCT, vid, pid, led, 0};
  const EFUSE_RECORDS records = BuildEfuseRecords(area, wanted);
  EXPECT_NE(records.count, 0u);
  std::copy_n(records.bytes.begin(), records.count,
              area.begin() + records.startWord * EFUSE_BYTES_PER_WORD);
  return area;
}

}  // namespace kd5510::testing
