// The --json documents' own rules: a document is always printed, whatever
// bytes a text of it holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tool/app/json_output.h"
#include "tool/efuse/efuse_decode.h"

namespace kd5510 {
namespace {

TEST(PrintJson, ATextThatIsNoUtf8IsPrintedWithReplacementCharacters) {
  std::ostringstream out;
  ASSERT_NO_THROW(PrintJson(out, {{"message", std::string("A\xFF\xFE" "B")}}));
  const nlohmann::json back = nlohmann::json::parse(out.str());
  EXPECT_EQ(back["message"], "A\xEF\xBF\xBD\xEF\xBF\xBD" "B");
}

TEST(ConfigurationJson, StringsReadAsTheReportShowsThem) {
  EfuseArea area;
  area.fill(0xFF);
  // Manufacturer: A, then two blank units, as a burn cut short leaves them.
  const uint8_t records[] = {0x47, 0xC0, 0xDC, 0x08, 0x03, 'A', 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
  std::copy(std::begin(records), std::end(records), area.begin());
  std::ostringstream out;
  ASSERT_NO_THROW(PrintJson(out, ConfigurationJson(DecodeEfuseConfig(area))));
  const nlohmann::json back = nlohmann::json::parse(out.str());
  EXPECT_EQ(back["manufacturer"], "A\\uFFFF\\uFFFF");
  EXPECT_EQ(back["product"], "USB 10/100 LAN");
}

}  // namespace
}  // namespace kd5510
