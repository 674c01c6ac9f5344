/*
 * Decodes the area once, then appends the raw bytes and the decoded fields to a single string in a
 * fixed order. Small helpers turn a value into text or add a labelled line. They hold no state:
 * the string being built and the caller's line end are handed to them each time.
 */
#include "tool/efuse/efuse_report.h"

#include "tool/efuse/descriptor_text.h"
#include "tool/efuse/efuse_config.h"
#include "tool/efuse/efuse_decode.h"
#include "tool/efuse/hex_text.h"
#include "tool/efuse/report_texts.h"

namespace kd5510 {
namespace {

constexpr size_t kBytesPerHexLine = 16;

void AppendHexLines(std::string& report, std::span<const uint8_t, EFUSE_AREA_SIZE> area,
                    std::string_view lineEnd) {
  for (size_t k = 0; k < area.size(); ++k) {
    report += HexDigits(area.subspan(k, 1));
    report += ' ';
    // The test comes after the byte and its blank, so each hex line ends in a blank before its
    // line end; 192 bytes fill 12 lines exactly, and the last one is closed too.
    if (k % kBytesPerHexLine == kBytesPerHexLine - 1) report += lineEnd;
  }
}

void AppendLine(std::string& report, std::string_view label, std::string_view value,
                std::string_view lineEnd) {
  report += label;
  report += value;
  report += lineEnd;
}

std::string MacText(const EFUSE_CONFIG& config) {
  std::string text;
  for (size_t i = 0; i < config.mac.size(); ++i) {
    if (i != 0) text += ':';
    text += HexDigits(std::span<const uint8_t>(config.mac).subspan(i, 1));
  }
  return text;
}

std::string WordText(uint16_t value) {
  // High byte first, whatever the machine's byte order: 0x12AB reads "12AB".
  const uint8_t bytes[] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  return HexDigits(bytes);
}

}  // namespace

std::string FormatEfuseReport(std::span<const uint8_t, EFUSE_AREA_SIZE> area,
                              std::string_view lineEnd) {
  const EFUSE_CONFIG config = DecodeEfuseConfig(area);
  std::string report;
  AppendHexLines(report, area, lineEnd);
  AppendLine(report, REPORT_CONFIGURATION_TITLE, "", lineEnd);
  AppendLine(report, REPORT_MAC_LABEL, MacText(config), lineEnd);
  AppendLine(report, REPORT_MANUFACTURER_LABEL, DescriptorReportText(config.manufacturer), lineEnd);
  AppendLine(report, REPORT_PRODUCT_LABEL, DescriptorReportText(config.product), lineEnd);
  AppendLine(report, REPORT_VID_LABEL, WordText(config.vid), lineEnd);
  AppendLine(report, REPORT_PID_LABEL, WordText(config.pid), lineEnd);
  AppendLine(report, REPORT_LED_LABEL, HexDigits(config.led), lineEnd);
  // Added without AppendLine, because the report's last line carries no line end.
  report += REPORT_SPI_LABEL;
  report += config.spiEnable == 1 ? REPORT_SPI_ENABLED : REPORT_SPI_DISABLED;
  return report;
}

}  // namespace kd5510
