/*
 * Checks how the dialog's fields travel to and from the [CFG] section of MPConf.ini in the working
 * directory. Tests compare the exact bytes SaveSettings leaves, or write a file by hand and
 * compare the fields LoadSettings returns; a few use CIniFile directly for its path and for single
 * values. Loading gives -1 for a missing number, while the saving and writing calls return 0 on
 * failure and something else on success.
 */
#include "tool/shell/settings.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/process/files.h"
#include "tests/support/process/temp_dir.h"
#include "tool/shell/ini_file.h"

namespace kd5510 {
namespace {

using testing::EntryCount;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

// LoadSettings and SaveSettings take no path, so each test needs a fresh working directory to keep
// its file apart from the others.
class Settings : public ::testing::Test {
 protected:
  std::filesystem::path SettingsPath() const { return dir.File("MPConf.ini"); }
  TempDir dir{testing::WorkingDirectory::kInside};
};

TEST_F(Settings, NoFileLoadsEmptyTextsAndMinusOneWithoutCreatingIt) {
  DIALOG_SETTINGS fields = LoadSettings();
  EXPECT_EQ(fields.wanted.mac, "");
  EXPECT_EQ(fields.wanted.manu, "");
  EXPECT_EQ(fields.wanted.pros, "");
  EXPECT_EQ(fields.wanted.vid, "");
  EXPECT_EQ(fields.wanted.pid, "");
  EXPECT_EQ(fields.wanted.led, "");
  // A missing number loads as -1, unlike the 0 in a newly made DIALOG_SETTINGS, so the caller can
  // tell "not set" from "off".
  EXPECT_EQ(fields.wanted.bspi, -1);
  EXPECT_EQ(fields.bmpspi, -1);
  EXPECT_EQ(EntryCount(dir.Path()), 0u);
}

TEST_F(Settings, SavingEmptyFieldsWritesAllEightKeysInOrder) {
  DIALOG_SETTINGS fields;  // empty texts, bspi 0, bmpspi 0
  EXPECT_NE(SaveSettings(fields), 0);
  EXPECT_EQ(ReadBytes(SettingsPath()),
            "[CFG]\r\nmac=\r\nmanu=\r\npros=\r\nvid=\r\npid=\r\nled=\r\nbspi=0\r\nbmpspi=0\r\n");
}

TEST_F(Settings, ValuesAreStoredExactlyAsTheFieldsHoldThemAndLoadBack) {
  DIALOG_SETTINGS fields;
  fields.wanted.mac = "00e04c0a0b0c";
  fields.wanted.manu = "Acme Networks";
  fields.wanted.pros = "usb fast ethernet";
  fields.wanted.vid = "0bdb";
  fields.wanted.pid = "8153";
  fields.wanted.led = "a5f0";
  fields.wanted.bspi = 1;
  fields.bmpspi = 0;
  ASSERT_NE(SaveSettings(fields), 0);
  // The lower-case hex digits stay lower-case: nothing is normalised on the way to the file.
  EXPECT_EQ(ReadBytes(SettingsPath()),
            "[CFG]\r\nmac=00e04c0a0b0c\r\nmanu=Acme Networks\r\npros=usb fast ethernet\r\n"
            "vid=0bdb\r\npid=8153\r\nled=a5f0\r\nbspi=1\r\nbmpspi=0\r\n");

  DIALOG_SETTINGS loaded = LoadSettings();
  EXPECT_EQ(loaded.wanted.mac, fields.wanted.mac);
  EXPECT_EQ(loaded.wanted.manu, fields.wanted.manu);
  EXPECT_EQ(loaded.wanted.pros, fields.wanted.pros);
  EXPECT_EQ(loaded.wanted.vid, fields.wanted.vid);
  EXPECT_EQ(loaded.wanted.pid, fields.wanted.pid);
  EXPECT_EQ(loaded.wanted.led, fields.wanted.led);
  EXPECT_EQ(loaded.wanted.bspi, 1);
  EXPECT_EQ(loaded.bmpspi, 0);

  // A second save replaces the values in place and adds nothing.
  fields.wanted.mac = "00E04C0A0B0D";
  fields.bmpspi = 1;
  ASSERT_NE(SaveSettings(fields), 0);
  EXPECT_EQ(ReadBytes(SettingsPath()),
            "[CFG]\r\nmac=00E04C0A0B0D\r\nmanu=Acme Networks\r\npros=usb fast ethernet\r\n"
            "vid=0bdb\r\npid=8153\r\nled=a5f0\r\nbspi=1\r\nbmpspi=1\r\n");
}

TEST_F(Settings, ModeAndIntegerKeysLoadAsWritten) {
  // In the third case names match in any letter case and the spaces around the value are dropped,
  // so "BMPSPI = 1 " gives 1. In the fifth, 0x1 is read as hexadecimal; a decimal reading would
  // stop at the x and give 0. The last begins with a UTF-8 byte order mark, which must be skipped
  // for [CFG] to be found.
  struct Case {
    const char* file;
    int bspi;
    int bmpspi;
  } cases[] = {
      {"[CFG]\r\nbmpspi=0\r\n", -1, 0},
      {"[CFG]\r\nbmpspi=1\r\nbspi=1\r\n", 1, 1},
      {"[cfg]\r\nBMPSPI = 1 \r\nBspi=0\r\n", 0, 1},
      {"[Other]\r\nbmpspi=1\r\n", -1, -1},  // not in CFG
      {"[CFG]\r\nbmpspi=\"0\"\r\nbspi=0x1\r\n", 1, 0},  // quotes are not part of a value
      {"[CFG]\r\nbmpspi=on\r\nbspi=\r\n", -1, 0},      // no digits is 0, empty the default
      {"[CFG]\rbmpspi=1\rbspi=1\r", 1, 1},                // a lone CR ends a line
      {"\xef\xbb\xbf[CFG]\r\nbmpspi=0\r\n[CFG]\r\nbspi=1\r\n", -1, 0},  // a second block is not read
  };
  for (const Case& c : cases) {
    WriteBytes(SettingsPath(), c.file);
    DIALOG_SETTINGS fields = LoadSettings();
    EXPECT_EQ(fields.wanted.bspi, c.bspi) << c.file;
    EXPECT_EQ(fields.bmpspi, c.bmpspi) << c.file;
  }
}

TEST_F(Settings, LongValuesLoadWholeUpTo259Characters) {
  // The two long values test both sides of the limit: 259 characters come back unchanged, while
  // 400 are cut to 259 without an error.
  WriteBytes(SettingsPath(), "[CFG]\r\nmac=00112233445566778899\r\nmanu=" + std::string(259, 'm') +
                                 "\r\npros=" + std::string(400, 'p') + "\r\n");
  DIALOG_SETTINGS fields = LoadSettings();
  // Longer than the dialog takes, loaded whole.
  EXPECT_EQ(fields.wanted.mac, "00112233445566778899");
  EXPECT_EQ(fields.wanted.manu, std::string(259, 'm'));
  EXPECT_EQ(fields.wanted.pros, std::string(259, 'p'));
}

TEST_F(Settings, HandEditedFileKeepsItsOtherLinesAndSections) {
  WriteBytes(SettingsPath(),
             "; written by hand\r\n"
             "[Bench]\r\n"
             "station=3\r\n"
             "\r\n"
             "[CFG]\r\n"
             "MAC = 001122334455\r\n"
             "; next value from the label printer\r\n"
             "vid=0bda\r\n"
             "extra=kept\r\n"
             "\r\n"
             "[Notes]\r\n"
             "text=do not touch\r\n");
  DIALOG_SETTINGS fields = LoadSettings();
  EXPECT_EQ(fields.wanted.mac, "001122334455");
  fields.wanted.mac = "001122334456";
  fields.wanted.vid = "0bdb";
  // The file has neither number, so both were loaded as -1; they are set here so that the save
  // writes 0.
  fields.wanted.bspi = 0;
  fields.bmpspi = 0;
  ASSERT_NE(SaveSettings(fields), 0);
  // Keys already there change only in value, so MAC keeps its capitals and the spaces around its
  // equals sign. The six missing keys go in after the section's last entry, in saving order and
  // ahead of the blank line before [Notes].
  EXPECT_EQ(ReadBytes(SettingsPath()),
            "; written by hand\r\n"
            "[Bench]\r\n"
            "station=3\r\n"
            "\r\n"
            "[CFG]\r\n"
            "MAC = 001122334456\r\n"
            "; next value from the label printer\r\n"
            "vid=0bdb\r\n"
            "extra=kept\r\n"
            "manu=\r\n"
            "pros=\r\n"
            "pid=\r\n"
            "led=\r\n"
            "bspi=0\r\n"
            "bmpspi=0\r\n"
            "\r\n"
            "[Notes]\r\n"
            "text=do not touch\r\n");
}

TEST_F(Settings, EachWorkingDirectoryHasItsOwnFile) {
  DIALOG_SETTINGS fields;
  fields.wanted.mac = "AABBCCDDEEFF";
  ASSERT_NE(SaveSettings(fields), 0);
  {
    TempDir other{testing::WorkingDirectory::kInside};
    // The outer directory's file is not found from here, and loading does not create one.
    EXPECT_EQ(LoadSettings().wanted.mac, "");
    EXPECT_EQ(EntryCount(other.Path()), 0u);
  }
  // The inner TempDir has ended and the outer directory is current again, so its file is found.
  EXPECT_EQ(LoadSettings().wanted.mac, "AABBCCDDEEFF");
}

TEST_F(Settings, PathIsTheWorkingDirectoryThenTheName) {
  CIniFile ini(".\\MPConf.ini");
  // The two parts are joined as plain text with a backslash, and the ".\" in the name is not
  // folded away.
  EXPECT_EQ(ini.GetPath(), dir.Path().string() + "\\.\\MPConf.ini");
}

TEST_F(Settings, AWorkingDirectoryTooLongForItsBufferStillUsesItsOwnFile) {
  // Each round adds 41 characters, a slash and 40 letters, until the path is over 300. Many short
  // names are used because one file name may not exceed 255 bytes on common file systems.
  std::filesystem::path deep = dir.Path();
  while (deep.string().size() <= 300) deep /= std::string(40, 'd');
  std::filesystem::create_directories(deep);
  std::filesystem::current_path(deep);

  // The directory is left out of the path, but the relative name still leads to the current
  // directory, as the save and load below show.
  EXPECT_EQ(CIniFile(".\\MPConf.ini").GetPath(), ".\\MPConf.ini");
  DIALOG_SETTINGS fields;
  fields.wanted.led = "0102";
  ASSERT_NE(SaveSettings(fields), 0);
  EXPECT_TRUE(std::filesystem::exists(deep / "MPConf.ini"));
  EXPECT_EQ(LoadSettings().wanted.led, "0102");
  // Goes back to the fixture's directory before dir is destroyed.
  std::filesystem::current_path(dir.Path());
}

TEST_F(Settings, AFailedSaveIsReported) {
  // A directory of that name makes the write fail even for root, whom file permissions would not
  // stop.
  std::filesystem::create_directory(SettingsPath());  // not a file that can be written
  EXPECT_EQ(SaveSettings(DIALOG_SETTINGS{}), 0);
}

TEST_F(Settings, IniFileWritesTextsAndIntegers) {
  CIniFile ini(".\\MPConf.ini");
  EXPECT_NE(ini.WriteInt("CFG", "n", -42), 0);
  EXPECT_NE(ini.WriteString("CFG", "s", " padded "), 0);
  EXPECT_EQ(ini.GetString("CFG", "n"), "-42");
  EXPECT_EQ(ini.GetString("CFG", "s"), "padded");  // reads come back trimmed
  EXPECT_EQ(ini.GetString("CFG", "missing"), "");
  // A line break would split the value over two lines of the file, so the write is refused and the
  // old value stays.
  EXPECT_EQ(ini.WriteString("CFG", "s", "two\r\nlines"), 0);
  EXPECT_EQ(ini.GetString("CFG", "s"), "padded");
}

}  // namespace
}  // namespace kd5510
