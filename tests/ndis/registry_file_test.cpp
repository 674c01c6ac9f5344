// The registry key file: finding values, changing one value without
// touching the rest, and the key's installation defaults.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/ndis/installation_defaults.h"
#include "platform/ndis/registry_file.h"
#include "platform/ndis/registry_value.h"
#include "tests/ndis/test_miniport.h"
#include "tests/support/process/temp_dir.h"

namespace {

using kd5510::ndis::FindRegistryValue;
using kd5510::ndis::SetRegistryValue;

// The lookup skips the byte order mark, the VLAN_ID=7 of the other section and the comment line.
// The header still counts although it has inner blanks and lower case. VLAN_ID occurs twice in the
// section, and the first line wins, so 12 is read and 13 is not.
TEST(RegistryFile, FindsParametersValuesOnly) {
  const std::string contents =
      "\xEF\xBB\xBF; written by hand\r\n"
      "[Other]\r\n"
      "VLAN_ID=7\r\n"
      "[ parameters ]\r\n"
      "  # comment=1\r\n"
      "  vlan_id  =  12  \r\n"
      "VLAN_ID=13\r\n"
      "Empty=\r\n"
      "no equals sign\r\n";
  struct {
    const char* Keyword;
    bool Found;
    const char* Value;
  } cases[] = {
      {"VLAN_ID", true, "12"},     // first line of the keyword, any case, blanks cut
      {"Empty", true, ""},         // present with an empty value
      {"# comment", false, ""},    // comments are not values
      {"no equals sign", false, ""},
      {"Missing", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Keyword);
    // The preset text makes an empty value visible: for "Empty" the call has to overwrite it with
    // "", not just return true. It is compared only after a hit, so a miss promises nothing about
    // the output.
    std::string value = "untouched";
    EXPECT_EQ(FindRegistryValue(contents, c.Keyword, &value), c.Found);
    if (c.Found) {
      EXPECT_EQ(value, c.Value);
    }
  }
}

// Each case compares the whole file text, so a lost comment, a moved line or a changed line ending
// fails it. A replaced line takes the caller's spelling of the name. Where "A=1" ends without a
// newline, one is put in before the new section header, or the two would run together.
TEST(RegistryFile, SetChangesOneLineAndKeepsTheRest) {
  struct {
    const char* Name;
    const char* Before;
    const char* After;
  } cases[] = {
      {"replaced in place, any case, line ending kept",
       "[Parameters]\r\n; keep me\r\nnetworkaddress=001122334455\r\nFlowControl=3\r\n",
       "[Parameters]\r\n; keep me\r\nNetworkAddress=000c0e071b21\r\nFlowControl=3\r\n"},
      {"added after the section's last value, other sections untouched",
       "[Parameters]\nFlowControl=3\n\n[Other]\nNetworkAddress=zz\n",
       "[Parameters]\nFlowControl=3\nNetworkAddress=000c0e071b21\n\n[Other]\nNetworkAddress=zz\n"},
      {"added to an empty section", "[Parameters]\n[Other]\n",
       "[Parameters]\nNetworkAddress=000c0e071b21\n[Other]\n"},
      {"section added when missing", "[Other]\nA=1", "[Other]\nA=1\n[Parameters]\nNetworkAddress=000c0e071b21\n"},
      {"empty file", "", "[Parameters]\nNetworkAddress=000c0e071b21\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(SetRegistryValue(c.Before, "NetworkAddress", "000c0e071b21"), c.After);
  }
}

// A value is numeric only with the dword prefix, in either case, and hex digits that fit 32 bits.
// FFFFFFFF is the largest; 100000000 needs a 33rd bit and stays text. A value that is not numeric
// keeps its raw text whole, prefix included.
TEST(RegistryValue, NumericFormAndNumberReadings) {
  struct {
    const char* Raw;
    bool Numeric;
    ULONG Number;
  } forms[] = {
      {"dword:0000000A", true, 10}, {"DWORD:a", true, 10},          {"dword:FFFFFFFF", true, ~0u},
      {"dword:", false, 0},         {"dword:100000000", false, 0},  {"dword:xyz", false, 0},
      {"10", false, 0},             {"word:0000000A", false, 0},
  };
  for (const auto& f : forms) {
    SCOPED_TRACE(f.Raw);
    kd5510::ndis::RegistryValue value = kd5510::ndis::ParseRegistryValue(f.Raw);
    EXPECT_EQ(value.Numeric, f.Numeric);
    if (f.Numeric) {
      EXPECT_EQ(value.Number, f.Number);
    } else {
      EXPECT_EQ(value.Text, f.Raw);
    }
  }
}

TEST(InstallationDefaults, MissingKeyIsCreatedExistingKeyIsKept) {
  kd5510::testing::TempDir dir;
  // Number 3 becomes the two-digit "03" in the file name. Neither "state" nor "registry" exists
  // yet, so the first EnsureRegistryKey below has to create the folders as well as the key.
  std::string path = kd5510::ndis::RegistryFilePath((dir.Path() / "state").string(), 3);
  EXPECT_EQ(path, (dir.Path() / "state" / "registry" / "chip03.ini").string());

  ASSERT_EQ(kd5510::ndis::EnsureRegistryKey(path, ndis_test::TestDefaults()), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(ndis_test::ReadFile(path), kd5510::ndis::InstallationDefaultsText(ndis_test::TestDefaults()));

  // This key differs from the defaults in FlowControl (0, not 3) and lacks their other keywords.
  // It must come through unchanged, which shows that defaults are neither written over an existing
  // key nor merged into it.
  ndis_test::WriteFile(path, "[Parameters]\nFlowControl=0\n");
  ASSERT_EQ(kd5510::ndis::EnsureRegistryKey(path, ndis_test::TestDefaults()), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(ndis_test::ReadFile(path), "[Parameters]\nFlowControl=0\n");
  // Nothing but the key in its folder: no temporary file stays behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path() / "state" / "registry"),
                          std::filesystem::directory_iterator()),
            1);
}

}  // namespace
