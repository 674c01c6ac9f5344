#include "tool/app/json_output.h"

#include <ostream>
#include <sstream>

#include "common/hex_digits.h"
#include "tool/efuse/descriptor_text.h"
#include "tool/efuse/hex_text.h"

namespace kd5510 {
namespace {

constexpr int kIndent = 2;
constexpr size_t kReportLineBytes = 16;

}  // namespace

// A text that is no valid UTF-8 would make dump() throw and end the tool
// with nothing printed; it is printed with U+FFFD in place of the bad bytes
// instead. The configuration's strings never need that (they come escaped).
void PrintJson(std::ostream& out, const nlohmann::json& document) {
  out << document.dump(kIndent, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
}

nlohmann::json ConfigurationJson(const EFUSE_CONFIG& config) {
  const uint8_t ids[] = {static_cast<uint8_t>(config.vid >> 8), static_cast<uint8_t>(config.vid),
                         static_cast<uint8_t>(config.pid >> 8), static_cast<uint8_t>(config.pid)};
  return {
      {"mac", HexDigits(config.mac)},
      {"manufacturer", DescriptorReportText(config.manufacturer)},
      {"product", DescriptorReportText(config.product)},
      {"vid", HexDigits(std::span<const uint8_t>(ids).first(2))},
      {"pid", HexDigits(std::span<const uint8_t>(ids).subspan(2))},
      {"led", HexDigits(config.led)},
      {"spi", config.spiEnable == 1},
  };
}

bool AreaFromReport(const std::string& report, EfuseArea& area) {
  std::istringstream lines(report);
  std::string line;
  size_t filled = 0;
  while (filled < area.size() && std::getline(lines, line)) {
    // Each line: 16 pairs, each followed by one blank.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() != 3 * kReportLineBytes) return false;
    for (size_t k = 0; k < kReportLineBytes; ++k) {
      uint8_t byte = 0;
      if (!ParseHexByte(line, 3 * k, &byte) || line[3 * k + 2] != ' ') return false;
      area[filled++] = byte;
    }
  }
  return filled == area.size();
}

}  // namespace kd5510
