// Interface names made from --netdev-name and --wire: what the kernel
// takes, and the formats that give such names for a chip index.
#include <gtest/gtest.h>

#include "platform/tap/interface_name.h"

namespace {

using kd5510::tap::FormatInterfaceName;
using kd5510::tap::IsValidInterfaceName;

// The longest name taken has 15 characters: the kernel's limit of 16 bytes counts the terminating
// NUL, so the 16-letter name is one too long.
TEST(InterfaceName, TakesWhatTheKernelTakes) {
  struct Case {
    const char* name;
    bool valid;
  } cases[] = {
      {"kd0", true},          {"a", true},           {"abcdefghijklmno", true},
      {"abcdefghijklmnop", false},  // 16 bytes
      {"", false},            {".", false},          {"..", false},
      {"kd 0", false},        {"kd/0", false},       {"kd:0", false},
      {"kd%0", false},        {"kd\t0", false},      {"kd\x7f", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsValidInterfaceName(c.name), c.valid) << c.name;
}

TEST(InterfaceName, FormatPutsTheIndexInPlaceOfItsOneU) {
  std::string name;
  std::string error;
  ASSERT_TRUE(FormatInterfaceName("kd%u", 0, &name, &error)) << error;
  EXPECT_EQ(name, "kd0");
  ASSERT_TRUE(FormatInterfaceName("%u-eth", 42, &name, &error)) << error;
  EXPECT_EQ(name, "42-eth");
  // Thirteen letters and the two digits of 99 make 15 bytes, the longest name that still fits.
  ASSERT_TRUE(FormatInterfaceName("abcdefghijklm%u", 99, &name, &error)) << error;
  EXPECT_EQ(name, "abcdefghijklm99");
}

// A format can fail by its placeholders or by the name it gives. The second kind depends on the
// index: 14 letters and %u fit for index 9, at 15 bytes, but not for index 10.
TEST(InterfaceName, FormatRefusesWhatGivesNoName) {
  struct Case {
    const char* format;
    unsigned index;
    const char* says;
  } cases[] = {
      {"kd", 0, "exactly one %u"},
      {"kd%u%u", 0, "exactly one %u"},
      {"kd%d", 0, "other than the one %u"},
      {"kd%%%u", 0, "other than the one %u"},
      {"kd%", 0, "other than the one %u"},
      {"abcdefghijklmn%u", 10, "not an interface name"},  // 16 bytes for index 10
      {"kd %u", 1, "not an interface name"},
      {"kd/%u", 1, "not an interface name"},
  };
  for (const Case& c : cases) {
    // Preset so that the last check can show that a refusal leaves the caller's name alone.
    std::string name = "unchanged";
    std::string error;
    EXPECT_FALSE(FormatInterfaceName(c.format, c.index, &name, &error)) << c.format;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.format << ": " << error;
    EXPECT_EQ(name, "unchanged");
  }
}

}  // namespace
