// The tool's files as symbolic links: a linked settings file is followed
// (folders share one counter and one lock through it), a log or an image
// that leads out of the working directory's tree is refused before anything
// runs, and one that stays inside is used.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "tests/support/tool/efuse_area.h"
#include "tests/support/tool/runs_fixture.h"
#include "tool/app/command_line.h"
#include "tool/shell/settings_lock.h"

namespace kd5510 {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

const char SETTINGS[] =
    "[CFG]\r\nmac=0A1B2C3D4E01\r\nmanu=ACME\r\npros=NET 100\r\nvid=1234\r\npid=ABCD\r\nled=0102\r\n"
    "bspi=0\r\nbmpspi=0\r\n";

class LinkedFiles : public testing::RunsOnChips {
 protected:
  LinkedFiles() {
    fs::create_directories(dir.Path() / "shared");
    fs::create_directories(dir.Path() / "a");
    fs::create_directories(dir.Path() / "b");
    fs::create_directories(dir.Path() / "outside");
    testing::WriteBytes(dir.File("shared/MPConf.ini"), SETTINGS);
    fs::create_symlink("../shared/MPConf.ini", dir.Path() / "a" / "MPConf.ini");
    fs::create_symlink("../shared/MPConf.ini", dir.Path() / "b" / "MPConf.ini");
  }
  ~LinkedFiles() override { fs::current_path(dir.Path()); }

  int RunIn(const char* folder, const Args& args) {
    fs::current_path(dir.Path() / folder);
    out.str("");
    err.str("");
    const int code = RunCommandLine(args, out, err);
    fs::current_path(dir.Path());
    return code;
  }

  std::ostringstream out, err;
};

TEST_F(LinkedFiles, ALinkedSettingsFileIsSavedThroughAndSharesItsLock) {
  AddChip();
  ASSERT_EQ(RunIn("a", {"save", "--mac", "0A1B2C3D4E05"}), 0) << err.str();
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir.Path() / "a" / "MPConf.ini")));
  EXPECT_NE(testing::ReadBytes(dir.File("shared/MPConf.ini")).find("mac=0A1B2C3D4E05\r\n"), std::string::npos);

  // A run from the other folder counts on from the shared file.
  ASSERT_EQ(RunIn("b", {"program", "--mode", "efuse", "--all"}), 0) << out.str() << err.str();
  EXPECT_EQ(testing::DecodedMac(chips[0]->Chip().Efuse()), "0A1B2C3D4E05");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir.Path() / "b" / "MPConf.ini")));
  EXPECT_NE(testing::ReadBytes(dir.File("shared/MPConf.ini")).find("mac=0A1B2C3D4E06\r\n"), std::string::npos);

  // The lock lives beside the shared file: held from one folder, it is
  // held for the other.
  EXPECT_FALSE(fs::exists(dir.Path() / "a" / "MPConf.ini.lock"));
  fs::current_path(dir.Path() / "a");
  SettingsLock first;
  ASSERT_EQ(first.Acquire(), SettingsHold::Held);
  fs::current_path(dir.Path() / "b");
  SettingsLock second;
  EXPECT_EQ(second.Acquire(), SettingsHold::Busy);
  EXPECT_TRUE(fs::exists(dir.File("shared/MPConf.ini.lock")));
}

TEST_F(LinkedFiles, ALogOrImageLeadingOutOfTheTreeIsRefusedAndOneInsideIsUsed) {
  AddChip();
  const std::string outsideText = "root:x:0:0::/root:/bin/sh\n";
  testing::WriteBytes(dir.File("outside/log.txt"), outsideText);
  testing::WriteBytes(dir.File("outside/KD5510.ISO"), std::string(4096, 'Z'));
  fs::create_symlink("../outside/log.txt", dir.Path() / "a" / "log.txt");
  fs::create_symlink("../outside/KD5510.ISO", dir.Path() / "a" / "KD5510.ISO");
  const auto erased = chips[0]->Chip().Efuse();
  const auto flash = chips[0]->Chip().Flash();

  EXPECT_EQ(RunIn("a", {"program", "--mode", "efuse", "--all"}), 2);
  EXPECT_NE(err.str().find("log.txt is a link to a file outside the working directory"), std::string::npos)
      << err.str();
  EXPECT_EQ(RunIn("a", {"program", "--mode", "spi", "--all"}), 2);
  EXPECT_NE(err.str().find("KD5510.ISO is a link to a file outside the working directory"), std::string::npos)
      << err.str();
  EXPECT_EQ(testing::ReadBytes(dir.File("outside/log.txt")), outsideText);
  EXPECT_EQ(chips[0]->Chip().Efuse(), erased);
  EXPECT_EQ(chips[0]->Chip().Flash(), flash);

  // Inside the tree a linked log is the log.
  fs::create_directories(dir.Path() / "a" / "records");
  testing::WriteBytes(dir.File("a/records/line.txt"), "");
  fs::remove(dir.Path() / "a" / "log.txt");
  fs::create_symlink("records/line.txt", dir.Path() / "a" / "log.txt");
  EXPECT_EQ(RunIn("a", {"program", "--mode", "efuse", "--all"}), 0) << out.str() << err.str();
  EXPECT_NE(testing::ReadBytes(dir.File("a/records/line.txt")).find("0A1B2C3D4E01  SUCCESS\r\n"),
            std::string::npos);
}

}  // namespace
}  // namespace kd5510
