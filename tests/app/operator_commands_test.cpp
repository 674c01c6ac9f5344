// program, dump and save on chip models the test serves: what they print,
// where, and how they exit.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "tests/support/tool/runs_fixture.h"
#include "tool/app/command_line.h"

namespace kd5510 {
namespace {

// Keeps the output streams beside the chips of the base fixture. Run empties both streams first,
// so every expectation sees the last command's text alone.
class OperatorCommands : public testing::RunsOnChips {
 protected:
  int Run(const std::vector<std::string>& args) {
    out.str("");
    err.str("");
    return RunCommandLine(args, out, err);
  }
  std::ostringstream out, err;
};

// Each option that takes a value is followed directly by it, which With depends on.
const std::vector<std::string> kBatch = {"program", "--mode", "efuse", "--all", "--mac", "0A1B2C3D4E01",
                                         "--manu", "ACME", "--pros", "NET 100", "--vid", "1234",
                                         "--pid", "ABCD", "--led", "0102", "--bspi", "1"};

// Works on a copy, so kBatch stays intact for the next test. An option that is not in the list
// leaves the arguments as they were.
std::vector<std::string> With(std::vector<std::string> args, const std::string& option, const std::string& value) {
  for (size_t k = 0; k + 1 < args.size(); ++k) {
    if (args[k] == option) args[k + 1] = value;
  }
  return args;
}

TEST_F(OperatorCommands, EfuseBatchOverThreeAdapters) {
  for (int k = 0; k < 3; ++k) AddChip();
  EXPECT_EQ(Run(kBatch), 0) << err.str();
  EXPECT_EQ(out.str(),
            "Dev:0A1B2C3D4E01  Program sucess\nDev:0A1B2C3D4E02  Program sucess\n"
            "Dev:0A1B2C3D4E03  Program sucess\n");
  EXPECT_EQ(err.str(), "");
  // The stored address is the next one to give out: ...01 to ...03 were burned, so ...04 is saved.
  EXPECT_EQ(SavedMac(), "0A1B2C3D4E04");
  EXPECT_EQ(testing::DecodedMac(chips[2]->Chip().Efuse()), "0A1B2C3D4E03");

  // The dump of one of them shows what was burned.
  EXPECT_EQ(Run({"dump", "--slot", "1"}), 0) << err.str();
  // Slots count from 0, so slot 1 is the second adapter and holds the second address.
  EXPECT_NE(out.str().find("MAC:0A:1B:2C:3D:4E:02\n"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("ACME"), std::string::npos) << out.str();
}

TEST_F(OperatorCommands, RefusedVendorIdWritesNothing) {
  for (int k = 0; k < 3; ++k) AddChip();
  EXPECT_EQ(Run(With(kBatch, "--vid", "0bda")), 1);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "Wrong Vendor ID\n");
  EXPECT_FALSE(std::filesystem::exists(dir.File("log.txt")));
  // The refused id must not reach the settings either, or the next run would start from it.
  EXPECT_NE(LoadSettings().wanted.vid, "0bda");
  for (auto& chip : chips) EXPECT_EQ(testing::DecodedMac(chip->Chip().Efuse()), "000000000000");
}

TEST_F(OperatorCommands, InputNoOperatorCouldTypeIsRefusedBeforeAnythingRuns) {
  AddChip();
  // The first six values are one character too long, such as 13 digits for a 12-digit MAC. The
  // last three hold a control character. The explicit length 4 keeps the NUL inside the string,
  // and the split literal stops the 4 from joining the octal escape.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"--mac", "0A1B2C3D4E011"}, {"--manu", std::string(17, 'M')}, {"--pros", std::string(25, 'P')},
      {"--vid", "12345"},         {"--pid", "ABCDE"},               {"--led", "01020"},
      {"--manu", "AC\rME"},       {"--pros", "NET\n100"},           {"--vid", std::string("12\0" "4", 4)},
  };
  for (const auto& [option, value] : cases) {
    EXPECT_EQ(Run(With(kBatch, option, value)), 2) << option;
    EXPECT_EQ(out.str(), "");
    EXPECT_NE(err.str().find(option), std::string::npos) << err.str();
  }
  EXPECT_EQ(Run({"program", "--all", "--mac", "0A1B2C3D4E01"}), 2);  // no --mode
  EXPECT_EQ(Run({"program", "--mode", "efuse", "--slot", "3"}), 2);   // not listed
  EXPECT_NE(err.str().find("control device 3"), std::string::npos) << err.str();
  EXPECT_EQ(Run({"program", "--mode", "efuse", "--device", "001122334455"}), 2);
  EXPECT_EQ(Run({"dump", "--slot", "16"}), 2);
  EXPECT_EQ(Run({"dump", "--all", "--slot", "0"}), 2);
  // These refusals come before any save, so not even a settings file appears.
  EXPECT_FALSE(std::filesystem::exists(dir.File("MPConf.ini")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("log.txt")));
  EXPECT_EQ(testing::DecodedMac(chips[0]->Chip().Efuse()), "000000000000");
}

TEST_F(OperatorCommands, OneAdapterByItsMacText) {
  AddChip();
  // A blank adapter is chosen by its all-zero MAC text, and the success line then names the new
  // address.
  EXPECT_EQ(Run({"program", "--mode", "efuse", "--device", "000000000000", "--mac", "0A1B2C3D4E55", "--vid",
                 "1234", "--pid", "ABCD", "--led", "0102", "--bspi", "0"}),
            0)
      << err.str();
  EXPECT_EQ(out.str(), "0A1B2C3D4E55Selected Device Program sucess\n");
}

TEST_F(OperatorCommands, SpiRunFromTheImageFile) {
  AddChip();
  testing::WriteBytes(dir.File("KD5510.ISO"), std::string(300, '\x3C'));
  EXPECT_EQ(Run({"program", "--mode", "spi", "--slot", "0"}), 0) << err.str();
  // Only the end is compared, because the progress lines of the flash run come first.
  EXPECT_TRUE(out.str().ends_with("Selected Device Program sucess\n")) << out.str();
  EXPECT_FALSE(std::filesystem::exists(dir.File("log.txt")));
  std::filesystem::remove(dir.File("KD5510.ISO"));
  EXPECT_EQ(Run({"program", "--mode", "spi", "--slot", "0"}), 2);
}

TEST_F(OperatorCommands, SaveStoresWhatWasTyped) {
  EXPECT_EQ(Run({"save", "--mode", "spi", "--mac", "0A1B2C3D4E09", "--pros", "NET 100"}), 0) << err.str();
  DIALOG_SETTINGS saved = LoadSettings();
  EXPECT_EQ(saved.wanted.mac, "0A1B2C3D4E09");
  EXPECT_EQ(saved.wanted.pros, "NET 100");
  EXPECT_EQ(saved.bmpspi, 1);
  // Only the led is given this time: the address and the mode of the first save must survive.
  EXPECT_EQ(Run({"save", "--led", "0102"}), 0) << err.str();
  saved = LoadSettings();
  EXPECT_EQ(saved.wanted.led, "0102");
  EXPECT_EQ(saved.wanted.mac, "0A1B2C3D4E09");
  EXPECT_EQ(saved.bmpspi, 1);
  // An over-long stored text stops the copy: the warning, and exit 1.
  saved.wanted.manu = std::string(20, 'M');
  // SaveSettings stores the 20 characters unchecked, so the 16-character limit is met only when
  // the next save loads them.
  ASSERT_TRUE(SaveSettings(saved));
  EXPECT_EQ(Run({"save", "--mode", "efuse"}), 1);
  // The warning has 33 characters and a newline, hence 34.
  EXPECT_EQ(err.str().substr(0, 34), "Enter no more than 16 characters.\n");
}

}  // namespace
}  // namespace kd5510
