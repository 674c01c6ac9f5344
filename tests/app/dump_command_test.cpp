// dump, in text and as JSON, of efuse areas whose strings are no clean
// text, as a burn cut short leaves them: every field is reported, the
// strings' odd code units written out, and the JSON stays a document.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/tool/runs_fixture.h"
#include "tool/app/command_line.h"

namespace kd5510 {
namespace {

// The lines a dump shows behind its hex lines.
constexpr size_t kHexLines = 12;
constexpr size_t kReportLines = 20;

struct OddStringCase {
  const char* name;
  std::vector<uint8_t> records;  // from offset 0, the rest of the area blank
  std::string manufacturer;      // as both the text and the JSON show it
  std::string product;
};

void PrintTo(const OddStringCase& c, std::ostream* os) { *os << c.name; }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class DumpOfOddStrings : public testing::RunsOnChips, public ::testing::WithParamInterface<OddStringCase> {
 protected:
  int Run(const std::vector<std::string>& args) {
    out.str("");
    err.str("");
    return RunCommandLine(args, out, err);
  }
  void SetUp() override {
    std::array<uint8_t, EFUSE_AREA_SIZE> area = testing::ErasedArea();
    std::copy(GetParam().records.begin(), GetParam().records.end(), area.begin());
    AddChip().Chip().SetEfuse(area);
    chips[0]->Chip().Replug();
  }
  std::ostringstream out, err;
};

TEST_P(DumpOfOddStrings, TextReportsEveryField) {
  const OddStringCase& c = GetParam();
  ASSERT_EQ(Run({"dump", "--slot", "0"}), 0) << err.str();
  const std::vector<std::string> lines = Lines(out.str());
  ASSERT_EQ(lines.size(), kReportLines) << out.str();
  const std::vector<std::string> configuration(lines.begin() + kHexLines, lines.end());
  EXPECT_EQ(configuration, (std::vector<std::string>{"Current Configuration:", "MAC:00:00:00:00:00:00",
                                                     "Manufacture String:" + c.manufacturer,
                                                     "Product String:" + c.product, "VID:6A5D", "PID:5510",
                                                     "LED CFG:A93C", "SPI:Disabled"}));
}

TEST_P(DumpOfOddStrings, JsonCarriesTheSameTexts) {
  const OddStringCase& c = GetParam();
  ASSERT_EQ(Run({"dump", "--slot", "0", "--json"}), 0) << err.str();
  const nlohmann::json doc = nlohmann::json::parse(out.str());
  const nlohmann::json& dumped = doc["adapters"][0];
  EXPECT_EQ(dumped["outcome"], "pass");
  EXPECT_EQ(dumped["configuration"]["manufacturer"], c.manufacturer);
  EXPECT_EQ(dumped["configuration"]["product"], c.product);
  EXPECT_EQ(dumped["configuration"]["spi"], false);
  EXPECT_EQ(Lines(dumped["message"].get<std::string>()).size(), kReportLines);
}

// Records as the tool writes them: header 0x47 0xC0 0xDC is 8 bytes for
// the manufacturer descriptor, 0x45 0xC1 0x00 6 bytes for the product's.
INSTANTIATE_TEST_SUITE_P(
    CutShortBurns, DumpOfOddStrings,
    ::testing::Values(
        // The descriptor's first unit burned, the others still blank.
        OddStringCase{"UnitsAbove7F",
                      {0x47, 0xC0, 0xDC, 0x08, 0x03, 'A', 0x00, 0xFF, 0xFF, 0xFF, 0xFF},
                      "A\\uFFFF\\uFFFF",
                      "USB 10/100 LAN"},
        OddStringCase{"LowByteZero",
                      {0x47, 0xC0, 0xDC, 0x08, 0x03, 'A', 0x00, 0x00, 0x01, 'B', 0x00},
                      "A\\u0100B",
                      "USB 10/100 LAN"},
        OddStringCase{"BothStrings",
                      {0x47, 0xC0, 0xDC, 0x08, 0x03, 0x00, 0x00, 'x', 0x00, 0x0A, 0x00,
                       0x45, 0xC1, 0x00, 0x06, 0x03, 0xC3, 0x00, 0xA4, 0x00},
                      "\\u0000x\\u000A",
                      "\xC3\xA4"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kd5510
