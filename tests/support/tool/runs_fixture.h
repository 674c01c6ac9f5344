// A test's bench for the runs: a scratch working directory (MPConf.ini,
// log.txt, KD5510.ISO live there), control endpoints in a device directory
// of its own, and what the tool leaves behind read back.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "common/chip_access.h"
#include "tests/support/process/files.h"
#include "tests/support/process/temp_dir.h"
#include "tests/support/tool/chip_endpoint.h"
#include "tool/efuse/efuse_decode.h"
#include "tool/shell/settings.h"

namespace kd5510::testing {

// The settings of a run that changes only the MAC: every other field holds
// what a fresh chip reports already.
inline DIALOG_SETTINGS SettingsWithMac(const std::string& mac, int mode = 0) {
  char vid[8], pid[8], led[8];
  std::snprintf(vid, sizeof vid, "%04X", DEFAULT_VENDOR_ID);
  std::snprintf(pid, sizeof pid, "%04X", DEFAULT_PRODUCT_ID);
  std::snprintf(led, sizeof led, "%02X%02X", DEFAULT_LED_0, DEFAULT_LED_1);
  DIALOG_SETTINGS fields;
  fields.wanted = EFUSE_SETTINGS{mac, DEFAULT_MANUFACTURER, DEFAULT_PRODUCT, vid, pid, led, 0};
  fields.bmpspi = mode;
  return fields;
}

// The log's lines, each split into its MAC text and outcome; a line that is
// not "YYYY-MM-DD HH:MM:SS   <text>  SUCCESS|fail\r\n" comes back as "?".
struct LogLine {
  std::string text;
  std::string outcome;
  bool operator==(const LogLine&) const = default;
};

inline std::vector<LogLine> ReadLog(const std::filesystem::path& file) {
  static const std::regex line(R"((\d{4}-\d\d-\d\d \d\d:\d\d:\d\d   )?(.*)  (SUCCESS|fail)\r)");
  std::vector<LogLine> lines;
  const std::string all = ReadBytes(file);
  size_t start = 0;
  while (start < all.size()) {
    const size_t end = all.find('\n', start);
    const std::string one = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::smatch match;
    if (end != std::string::npos && std::regex_match(one, match, line)) {
      lines.push_back({match[2], match[3]});
    } else {
      lines.push_back({"?", one});
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

inline std::string MacText(const std::array<uint8_t, EFUSE_MAC_SIZE>& mac) {
  char text[16];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", mac[0], mac[1], mac[2], mac[3],
                mac[4], mac[5]);
  return text;
}

inline std::string DecodedMac(const std::array<uint8_t, EFUSE_AREA_SIZE>& area) {
  return MacText(DecodeEfuseConfig(area).mac);
}

inline std::array<uint8_t, EFUSE_AREA_SIZE> ErasedArea() {
  std::array<uint8_t, EFUSE_AREA_SIZE> area;
  area.fill(0xFF);
  return area;
}

// Chip models served in-process, one per slot from 0, and the tool's
// working directory.
class RunsOnChips : public ::testing::Test {
 protected:
  RunsOnChips() {
    std::filesystem::create_directories(DeviceDir());
    setenv("KD5510_DEVICE_DIR", DeviceDir().c_str(), 1);
  }
  ~RunsOnChips() override {
    chips.clear();
    unsetenv("KD5510_DEVICE_DIR");
  }

  std::filesystem::path DeviceDir() const { return dir.Path() / "dev"; }

  ChipEndpoint& AddChip(sim::ChipOptions options = {}) {
    chips.push_back(std::make_unique<ChipEndpoint>(DeviceDir().string(),
                                                   static_cast<unsigned>(chips.size()), options));
    return *chips.back();
  }

  std::vector<LogLine> Log() const { return ReadLog(dir.File("log.txt")); }
  std::string SavedMac() const { return LoadSettings().wanted.mac; }

  TempDir dir{testing::WorkingDirectory::kInside};  // also the working directory
  std::vector<std::unique_ptr<ChipEndpoint>> chips;
};

}  // namespace kd5510::testing
