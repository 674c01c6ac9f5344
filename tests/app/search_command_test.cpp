// `kd5510efuse search` where no driver host runs: its arguments, an empty
// device directory, and endpoints the test serves itself.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process/files.h"
#include "tests/support/process/temp_dir.h"
#include "tests/support/tool/fake_adapter.h"
#include "tool/app/command_line.h"

namespace kd5510 {
namespace {

class SearchCommand : public ::testing::Test {
 protected:
  SearchCommand() { setenv("KD5510_DEVICE_DIR", dir.Path().c_str(), 1); }
  ~SearchCommand() override { unsetenv("KD5510_DEVICE_DIR"); }

  int Run(const std::vector<std::string>& args) {
    out.str("");
    err.str("");
    return RunCommandLine(args, out, err);
  }

  testing::TempDir dir{testing::WorkingDirectory::kInside};
  std::ostringstream out, err;
};

TEST_F(SearchCommand, NoAdapterListsNothingAndFails) {
  EXPECT_EQ(Run({"search"}), 1);
  EXPECT_EQ(out.str(), "");
  // Nothing serves the directory: the one line says where it looked.
  EXPECT_EQ(err.str().rfind("kd5510efuse: no kd5510d is running at " + dir.Path().string() + " ", 0), 0u)
      << err.str();
  // Starting the dialog loads the settings; it never writes them.
  EXPECT_EQ(testing::EntryCount(dir.Path()), 0u);
}

TEST_F(SearchCommand, EachListedAdapterWithItsDeviceName) {
  testing::FakeAdapter ten(dir.Path(), 10, {0x55, 0x44, 0x33, 0x22}, {0x11, 0x00, 0, 0});
  testing::FakeAdapter three(dir.Path(), 3, {0xEF, 0xBE, 0xAD, 0xDE}, {0xFE, 0xCA, 0, 0});
  testing::FakeAdapter refusing(dir.Path(), 7);
  refusing.Refuse(IOCTL_READ_VENDOR_REG);
  EXPECT_EQ(Run({"search"}), 0);
  EXPECT_EQ(out.str(), "KDUSBNET03 CAFEDEADBEEF\nKDUSBNET0A 001122334455\n");
  EXPECT_EQ(err.str(), "");
}

TEST_F(SearchCommand, ArgumentsAreRefused) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"search", "extra"}, {"search", "--all"}, {"search", "--mac", "00"}}) {
    EXPECT_EQ(Run(args), 2) << args[1];
    EXPECT_EQ(out.str(), "");
    EXPECT_NE(err.str().find("usage: kd5510efuse"), std::string::npos) << err.str();
  }
  EXPECT_EQ(Run({"search", "--help"}), 0);
  EXPECT_NE(out.str().find("  search "), std::string::npos) << out.str();
}

}  // namespace
}  // namespace kd5510
