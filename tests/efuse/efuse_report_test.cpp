/*
 * Checks the text FormatEfuseReport makes from a raw area: a hex dump of all 192 bytes in twelve
 * lines, then the decoded configuration with one labelled value per line. The caller chooses the
 * line ending, and the last line has none. Two tests compare the whole report, while the others
 * concentrate on the tail, where unusual record contents show.
 */
#include "tool/efuse/efuse_report.h"

#include <gtest/gtest.h>

#include <string>

#include "efuse_test_support.h"

namespace kd5510 {
namespace {

// A space follows every byte, including the sixteenth, so one stands before each line ending.
std::string BlankHexLines(int n, const std::string& end) {
  std::string lines;
  for (int i = 0; i < n; ++i) {
    for (int k = 0; k < 16; ++k) lines += "FF ";
    lines += end;
  }
  return lines;
}

TEST(FormatEfuseReport, WorkedExample) {
  const EfuseArea area = AreaWith({0x24, 0xC0, 0x01, 0x11, 0x22, 0x33, 0x44, 0xAB, 0x20, 0xE8, 0x22, 0x08});
  // The twelve record bytes leave four blank ones in the first line, so eleven blank lines follow.
  const std::string expected = "24 C0 01 11 22 33 44 AB 20 E8 22 08 FF FF FF FF \r\n" + BlankHexLines(11, "\r\n") +
                               "Current Configuration:\r\n"
                               "MAC:00:11:22:33:44:AB\r\n"
                               "Manufacture String:Quillane\r\n"
                               "Product String:USB 10/100 LAN\r\n"
                               "VID:6A5D\r\n"
                               "PID:5510\r\n"
                               "LED CFG:A93C\r\n"
                               "SPI:Enabled";
  EXPECT_EQ(FormatEfuseReport(area, "\r\n"), expected);
}

TEST(FormatEfuseReport, BlankAreaShowsTheDefaults) {
  const std::string expected = BlankHexLines(12, "\n") +
                               "Current Configuration:\n"
                               "MAC:00:00:00:00:00:00\n"
                               "Manufacture String:Quillane\n"
                               "Product String:USB 10/100 LAN\n"
                               "VID:6A5D\n"
                               "PID:5510\n"
                               "LED CFG:A93C\n"
                               "SPI:Disabled";
  EXPECT_EQ(FormatEfuseReport(BlankArea(), "\n"), expected);
}

TEST(FormatEfuseReport, ShowsValuesMostSignificantFirstAndLedInStoredOrder) {
  // The manufacturer's length byte 03 leaves no room for a whole character, and the product's 00
  // is less than the descriptor header itself. Both must print as empty text.
  const EfuseArea area = AreaWith({0x43, 0xC0, 0x50, 0xDA, 0x0B, 0x52, 0x81, 0x21, 0xDD, 0x90, 0x3C, 0xA9,
                                   0x41, 0xC0, 0xDC, 0x03, 0x03, 0x41, 0xC1, 0x00, 0x00, 0x03});
  const std::string report = FormatEfuseReport(area, "\n");
  // The hex lines show the raw bytes, whatever the records mean.
  EXPECT_EQ(report.substr(0, 49), "43 C0 50 DA 0B 52 81 21 DD 90 3C A9 41 C0 DC 03 \n");
  const std::string tail =
      "Current Configuration:\n"
      "MAC:00:00:00:00:00:00\n"
      "Manufacture String:\n"
      "Product String:\n"
      "VID:0BDA\n"
      "PID:8152\n"
      "LED CFG:3CA9\n"
      "SPI:Disabled";
  // Stops the test before the unsigned subtraction below can wrap and make substr throw.
  ASSERT_GE(report.size(), tail.size());
  EXPECT_EQ(report.substr(report.size() - tail.size()), tail);
}

TEST(FormatEfuseReport, ReportsEveryFieldWhateverTheStringsHold) {
  // Manufacturer A, U+0100, B (a unit whose low byte is 0); product cut
  // short: a NUL unit, a blank one, and the default text's third unit
  // behind the record.
  const EfuseArea area = AreaWith({0x47, 0xC0, 0xDC, 0x08, 0x03, 'A', 0x00, 0x00, 0x01, 'B', 0x00,
                                   0x45, 0xC1, 0x00, 0x08, 0x03, 0x00, 0x00, 0xFF, 0xFF});
  const std::string report = FormatEfuseReport(area, "\n");
  // Length byte 08 promises (8 - 2) / 2 = 3 units. The product record stores two, so the third is
  // the B of the default USB text.
  const std::string tail =
      "Current Configuration:\n"
      "MAC:00:00:00:00:00:00\n"
      "Manufacture String:A\\u0100B\n"
      "Product String:\\u0000\\uFFFFB\n"
      "VID:6A5D\n"
      "PID:5510\n"
      "LED CFG:A93C\n"
      "SPI:Disabled";
  ASSERT_GE(report.size(), tail.size());
  EXPECT_EQ(report.substr(report.size() - tail.size()), tail);
  // A raw NUL would cut the report short for code that reads it as a C string.
  EXPECT_EQ(report.find('\0'), std::string::npos);
}

}  // namespace
}  // namespace kd5510
