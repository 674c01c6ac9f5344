// Any area through the dump's report: whatever the area holds, the report
// has its 12 hex lines and every configuration line, the hex lines give the
// area back, and every text is valid UTF-8 without control characters, so
// neither the message area nor a JSON document can break on it. The JSON
// check uses the same library and texts as the dump's --json.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "tool/efuse/descriptor_text.h"
#include "tool/efuse/efuse_decode.h"
#include "tool/efuse/efuse_report.h"
#include "tool/efuse/hex_text.h"
#include "tool/efuse/report_texts.h"

namespace {

using namespace kd5510;
using fuzz::Require;

constexpr size_t kHexLines = 12;

std::vector<std::string> Split(const std::string& report, std::string_view end) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t at = report.find(end); at != std::string::npos; at = report.find(end, start)) {
    lines.push_back(report.substr(start, at - start));
    start = at + end.size();
  }
  lines.push_back(report.substr(start));
  return lines;
}

// Valid UTF-8 by the JSON library's own check, which is what failed the dump.
bool JsonTakes(const std::string& text) {
  try {
    (void)nlohmann::json(text).dump();
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

bool NoControls(const std::string& text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F;
  });
}

void CheckReport(const EfuseArea& area, std::string_view end) {
  const std::string report = FormatEfuseReport(area, end);
  const std::vector<std::string> lines = Split(report, end);
  Require(lines.size() == kHexLines + 8, "report does not have 20 lines");
  for (size_t k = 0; k < kHexLines; ++k) {
    std::string pairs = lines[k];
    Require(!pairs.empty() && pairs.back() == ' ', "hex line without its last blank");
    pairs.pop_back();
    const std::string expected = HexPairsSpaced(std::span<const uint8_t>(area).subspan(16 * k, 16));
    Require(pairs == expected, "hex line does not show the area");
  }
  const EFUSE_CONFIG config = DecodeEfuseConfig(area);
  const std::string manufacturer = DescriptorReportText(config.manufacturer);
  const std::string product = DescriptorReportText(config.product);
  Require(lines[12] == REPORT_CONFIGURATION_TITLE, "title line");
  Require(lines[13].rfind(REPORT_MAC_LABEL, 0) == 0, "MAC line");
  Require(lines[14] == REPORT_MANUFACTURER_LABEL + manufacturer, "manufacturer line");
  Require(lines[15] == REPORT_PRODUCT_LABEL + product, "product line");
  Require(lines[16].rfind(REPORT_VID_LABEL, 0) == 0 && lines[16].size() == 8, "VID line");
  Require(lines[17].rfind(REPORT_PID_LABEL, 0) == 0 && lines[17].size() == 8, "PID line");
  Require(lines[18].rfind(REPORT_LED_LABEL, 0) == 0 && lines[18].size() == 12, "LED line");
  Require(lines[19] == std::string(REPORT_SPI_LABEL) + (config.spiEnable == 1 ? REPORT_SPI_ENABLED : REPORT_SPI_DISABLED),
          "SPI line");
  for (const std::string& line : lines) {
    Require(NoControls(line), "control character in a report line");
    Require(JsonTakes(line), "report line is no valid UTF-8");
  }
  // Every character the narrow text has is shown, as itself or as its unit.
  Require(manufacturer.size() >= DescriptorNarrowText(config.manufacturer).size(), "manufacturer text lost characters");
  Require(product.size() >= DescriptorNarrowText(config.product).size(), "product text lost characters");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FuzzInput in(data, size);
  EfuseArea area;
  area.fill(0xFF);
  const std::vector<uint8_t> bytes = in.Bytes(EFUSE_AREA_SIZE);
  std::copy(bytes.begin(), bytes.end(), area.begin());
  CheckReport(area, "\r\n");
  CheckReport(area, "\n");
  return 0;
}
