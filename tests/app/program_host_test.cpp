// program, the executable, against kd5510d with a programmed flash: the
// cases a new user meets are refused with the reason, and the chips'
// state files stay as they were, byte for byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/host/host_process.h"
#include "tests/support/process/files.h"
#include "tests/support/process/temp_dir.h"

namespace kd5510 {
namespace {

#ifndef KD5510EFUSE_PATH
#error "KD5510EFUSE_PATH names the tool's executable"
#endif

using testing::HostProcess;
using testing::ProcessResult;
using testing::RunProgram;

// The led value is the one the first case expects to see refused by name. The CR LF line ends are
// part of the bytes that must survive the run.
const std::string kSettings =
    "[CFG]\r\nmac=0A1B2C3D4E01\r\nmanu=ACME\r\npros=NET 100\r\nvid=1234\r\npid=ABCD\r\nled=99999\r\nbspi=1\r\n"
    "bmpspi=1\r\n";

// The tool gets no --device-dir argument here; it finds the host through KD5510_DEVICE_DIR, set in
// this process for as long as the fixture lives.
class ProgramOnHost : public ::testing::Test {
 protected:
  // Members are built before this body runs, so host can already name its directory, though no
  // chip runs until a test calls Start.
  ProgramOnHost() { setenv("KD5510_DEVICE_DIR", host.DeviceDir().c_str(), 1); }
  ~ProgramOnHost() override { unsetenv("KD5510_DEVICE_DIR"); }

  ProcessResult Tool(const std::vector<std::string>& args) { return RunProgram(KD5510EFUSE_PATH, args); }

  // Declared before host and so destroyed after it: the directory outlasts the host.
  testing::TempDir dir{testing::WorkingDirectory::kInside};  // also the working directory
  HostProcess host;
};

TEST_F(ProgramOnHost, CasesSeenFromOutsideAreRefusedAndChangeNothing) {
  ASSERT_TRUE(host.Start(1));
  testing::WriteBytes(dir.File("KD5510.ISO"), std::string(5000, '\x3C'));
  // No settings file has been written yet. That spi mode succeeds without one is what lets the
  // last case blame the image alone.
  const ProcessResult programmed = Tool({"program", "--mode", "spi", "--slot", "0"});
  ASSERT_EQ(programmed.code, 0) << programmed.err;
  // Removing an absent file is no error, so this holds whether or not the run left one.
  std::filesystem::remove(dir.File("MPConf.ini"));

  struct Case {
    std::string name;
    std::string settings;  // empty: no settings file
    // False deletes the image and nothing puts it back, so such a case has to come last.
    bool image;
    std::vector<std::string> args;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"an LED text no control takes, SPI shown", kSettings, true, {"program", "--mode", "efuse", "--slot", "0"},
       "led in ./MPConf.ini"},
      {"no settings file", "", true, {"program", "--mode", "efuse", "--slot", "0"}, "mac in ./MPConf.ini"},
      {"no image", "", false, {"program", "--mode", "spi", "--slot", "0"}, "KD5510.ISO"},
  };
  // Taken after the successful run, so the final comparison is with a programmed flash.
  const auto efuse = host.EfuseState(0);
  const std::string flash = host.FlashState(0);
  // Two empty strings would compare equal and prove nothing.
  ASSERT_FALSE(flash.empty());
  for (const Case& c : cases) {
    std::filesystem::remove(dir.File("MPConf.ini"));
    if (!c.settings.empty()) testing::WriteBytes(dir.File("MPConf.ini"), c.settings);
    if (!c.image) std::filesystem::remove(dir.File("KD5510.ISO"));
    const ProcessResult r = Tool(c.args);
    EXPECT_EQ(r.code, 2) << c.name << ": " << r.out << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.name << ": " << r.err;
    // Without settings this expects a missing file to read as empty; the next check tells an
    // absent file from an empty one.
    EXPECT_EQ(testing::ReadBytes(dir.File("MPConf.ini")), c.settings) << c.name;
    EXPECT_EQ(std::filesystem::exists(dir.File("MPConf.ini")), !c.settings.empty()) << c.name;
    EXPECT_FALSE(std::filesystem::exists(dir.File("log.txt"))) << c.name;
  }
  // Stopped before the final comparison, so that what the host writes on its way out counts too.
  ASSERT_EQ(host.Stop(), 0);
  EXPECT_EQ(host.EfuseState(0), efuse);
  EXPECT_EQ(host.FlashState(0), flash);
}

// Addresses count up from mac in the settings: slot 0 gets ...4E01, slot 1 ...4E02, slot 2
// ...4E03.
TEST_F(ProgramOnHost, DryRunPrintsAPlanPerAdapterAndWritesNothing) {
  ASSERT_TRUE(host.Start(3));
  const std::string settings =
      "[CFG]\r\nmac=0A1B2C3D4E01\r\nmanu=ACME\r\npros=NET 100\r\nvid=1234\r\npid=ABCD\r\nled=0102\r\nbspi=0\r\n";
  testing::WriteBytes(dir.File("MPConf.ini"), settings);
  const ProcessResult r = Tool({"program", "--mode", "efuse", "--dry-run", "--all"});
  EXPECT_EQ(r.code, 0) << r.err;
  for (const char* line : {"KDUSBNET00 000000000000: would get 0A1B2C3D4E01\n",
                           "KDUSBNET01 000000000000: would get 0A1B2C3D4E02\n",
                           "KDUSBNET02 000000000000: would get 0A1B2C3D4E03\n"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
  }
  // mac still ends in 4E01: a dry run does not advance it past the addresses it planned.
  EXPECT_EQ(testing::ReadBytes(dir.File("MPConf.ini")), settings);
  ASSERT_EQ(host.Stop(), 0);
  for (unsigned chip = 0; chip < 3; ++chip) {
    const auto area = host.EfuseState(chip);
    // No efuse state was written before the start, so 0xFF throughout means that nothing was
    // burned.
    for (uint8_t b : area) ASSERT_EQ(b, 0xFF) << "chip " << chip;
  }
}

}  // namespace
}  // namespace kd5510
