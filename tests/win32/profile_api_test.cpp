/*
 * Drives the profile functions through real files in a temporary directory and checks both what
 * reads return and what ends up on disk. Two small helpers make the reads, one for strings and one
 * for integers in section CFG; the tests write through the API directly, so they can check its
 * result and error code. Beyond the text, they check what a write does to the directory: a new
 * file replaces the old one with its mode kept, and refused or failed writes leave no extra
 * entries.
 */
#include <gtest/gtest.h>

#include <string>

#include <sys/stat.h>

#include "platform/win32/win32.h"
#include "tests/support/process/files.h"
#include "tests/support/process/temp_dir.h"

namespace kd5510 {
namespace {

using testing::EntryCount;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

constexpr char INI[] = ".\\settings.ini";

// Returns the text up to its terminator. The buffer starts as '#', so a read that did not
// terminate its text would leave '#' in the result; the raw count goes out through length when it
// is wanted.
std::string Read(const char* section, const char* key, const char* fallback = "",
                 DWORD size = 260, DWORD* length = nullptr) {
  std::string buffer(size, '#');
  DWORD got = GetPrivateProfileStringA(section, key, fallback, buffer.data(), size, INI);
  if (length) *length = got;
  return std::string(buffer.c_str());
}

int ReadInt(const char* key, int fallback = -1) {
  // The API returns unsigned, so the cast turns 4294967295 back into -1.
  return static_cast<int>(GetPrivateProfileIntA("CFG", key, fallback, INI));
}

class ProfileFile : public ::testing::Test {
 protected:
  TempDir dir{testing::WorkingDirectory::kInside};
};

TEST_F(ProfileFile, MissingFileReadsDefaultsAndIsNotCreated) {
  EXPECT_EQ(Read("CFG", "mac"), "");
  EXPECT_EQ(Read("CFG", "mac", "fallback  "), "fallback");  // default's trailing blanks go
  EXPECT_EQ(ReadInt("bspi"), -1);
  EXPECT_EQ(ReadInt("bspi", 7), 7);
  EXPECT_EQ(EntryCount(dir.Path()), 0u);
}

TEST_F(ProfileFile, HandEditedFileKeepsItsOtherLinesAcrossWrites) {
  const std::string original =
      "# kept\n[Other]\nmac = other\n\n[Cfg]\nMac = 0011\nvid=0bda\n\n[Last]\nz=1\n";
  WriteBytes(dir.File("settings.ini"), original);

  // Section and key match without case, yet the file's own spelling and spacing of "Mac = " stay.
  ASSERT_TRUE(WritePrivateProfileStringA("CFG", "mac", "AABBCCDDEEFF", INI));
  // Goes after vid, the section's last entry, and before the blank line.
  ASSERT_TRUE(WritePrivateProfileStringA("CFG", "pid", "8153", INI));
  ASSERT_TRUE(WritePrivateProfileStringA("New", "key", "v", INI));

  EXPECT_EQ(ReadBytes(dir.File("settings.ini")),
            "# kept\n[Other]\nmac = other\n\n[Cfg]\nMac = AABBCCDDEEFF\nvid=0bda\npid=8153\n\n"
            "[Last]\nz=1\n[New]\nkey=v\n");
  EXPECT_EQ(Read("cfg", "MAC"), "AABBCCDDEEFF");
  EXPECT_EQ(Read("Other", "mac"), "other");
}

TEST_F(ProfileFile, WriteCreatesFileAndSectionWithWindowsLineEnds) {
  ASSERT_TRUE(WritePrivateProfileStringA("CFG", "mac", "", INI));
  ASSERT_TRUE(WritePrivateProfileStringA("CFG", "bspi", "0", INI));
  EXPECT_EQ(ReadBytes(dir.File("settings.ini")), "[CFG]\r\nmac=\r\nbspi=0\r\n");
}

TEST_F(ProfileFile, ValuesAreTrimmedAndCutToTheBuffer) {
  WriteBytes(dir.File("settings.ini"), "[CFG]\nmac=\t 0a1b2c  \nlong=" + std::string(300, 'x') +
                                           "\n");
  EXPECT_EQ(Read("CFG", "mac"), "0a1b2c");
  DWORD length = 0;
  // 300 characters into 260 bytes: 259 and the terminator.
  EXPECT_EQ(Read("CFG", "long", "", 260, &length), std::string(259, 'x'));
  EXPECT_EQ(length, 259u);
  EXPECT_EQ(Read("CFG", "long", "", 4, &length), "xxx");
  EXPECT_EQ(length, 3u);
}

TEST_F(ProfileFile, OnePairOfEnclosingQuotesIsNotPartOfTheValue) {
  WriteBytes(dir.File("settings.ini"),
             "[CFG]\n"
             "double=\"ACME Inc\"\n"
             "single= 'ACME Inc' \n"
             "twice=\"\"x\"\"\n"
             "mixed=\"x'\n"
             "open=\"x\n"
             "inner=a\"b\"\n"
             "lone=\"\n"
             "empty=\"\"\n");
  // Quotes go only as a matching pair, and only once: twice loses its outer pair, and lone has no
  // partner.
  const std::pair<const char*, const char*> cases[] = {
      {"double", "ACME Inc"}, {"single", "ACME Inc"}, {"twice", "\"x\""}, {"mixed", "\"x'"},
      {"open", "\"x"},        {"inner", "a\"b\""},    {"lone", "\""},      {"empty", ""},
  };
  for (const auto& [key, value] : cases) EXPECT_EQ(Read("CFG", key), value) << key;
}

TEST_F(ProfileFile, IntegerReadTakesTheLeadingNumber) {
  WriteBytes(dir.File("settings.ini"),
             "[CFG]\na=1\nb= -1 \nc=12abc\nd=abc\ne=\nf=4294967296\ng=+3\nh=\"0\"\n");
  EXPECT_EQ(ReadInt("a"), 1);
  // The fallback 5 differs from the number expected wherever the fallback is not due, so taking it
  // by mistake shows.
  EXPECT_EQ(ReadInt("b", 5), -1);
  EXPECT_EQ(ReadInt("c"), 12);
  EXPECT_EQ(ReadInt("d", 5), 0);  // text without digits is 0, not the default
  EXPECT_EQ(ReadInt("e", 5), 5);  // an empty value is
  EXPECT_EQ(ReadInt("f", 5), 0);  // modulo 2^32
  EXPECT_EQ(ReadInt("g"), 3);
  EXPECT_EQ(ReadInt("h", 5), 0);  // quotes are not part of it
  EXPECT_EQ(ReadInt("missing", 9), 9);
}

TEST_F(ProfileFile, WriteReplacesTheFileWholeAndLeavesNoTemporary) {
  WriteBytes(dir.File("settings.ini"), "[CFG]\r\nmac=1\r\n");
  // Differs from the 0644 a new file gets under the common umask 022, so the mode has to be
  // carried over.
  ASSERT_EQ(chmod(dir.File("settings.ini").c_str(), 0640), 0);
  struct stat before {};
  ASSERT_EQ(stat(dir.File("settings.ini").c_str(), &before), 0);

  ASSERT_TRUE(WritePrivateProfileStringA("CFG", "mac", "2", INI));

  struct stat after {};
  ASSERT_EQ(stat(dir.File("settings.ini").c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);  // a new file renamed into place
  // The mask drops the file type bits from st_mode.
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(ReadBytes(dir.File("settings.ini")), "[CFG]\r\nmac=2\r\n");
  EXPECT_EQ(EntryCount(dir.Path()), 1u);
}

TEST_F(ProfileFile, RefusedWritesChangeNothing) {
  const std::string original = "[CFG]\r\nmac=1\r\n";
  WriteBytes(dir.File("settings.ini"), original);
  // Several of these would not read back as given: '=' would end the key early, a line break would
  // split the line, and [x] would become a header.
  struct Case {
    const char* section;
    const char* key;
    const char* value;
  } cases[] = {
      {"CFG", "m=ac", "1"},
      {"CFG", "ma\nc", "1"},
      {"CF]G", "mac", "1"},
      {"", "mac", "1"},
      {"CFG", " ", "1"},
      {"CFG", "[x]", "1"},
      {nullptr, "mac", "1"},
  };
  for (const Case& c : cases) {
    // Cleared for each row, so an error left by the row before cannot pass for this one's.
    SetLastError(0);
    EXPECT_FALSE(WritePrivateProfileStringA(c.section, c.key, c.value, INI));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  EXPECT_EQ(ReadBytes(dir.File("settings.ini")), original);
  EXPECT_EQ(EntryCount(dir.Path()), 1u);
}

TEST_F(ProfileFile, MissingDirectoryFailsTheWrite) {
  EXPECT_FALSE(WritePrivateProfileStringA("CFG", "mac", "1", ".\\nowhere\\settings.ini"));
  // Any nonzero code will do; the test does not fix which.
  EXPECT_NE(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(EntryCount(dir.Path()), 0u);
}

TEST_F(ProfileFile, FullPathWithBackslashesNamesTheSameFile) {
  // Mixes the host's separators with backslashes and a "." step; reading through INI shows that
  // both names reach one file.
  std::string path = dir.Path().string() + "\\.\\settings.ini";
  ASSERT_TRUE(WritePrivateProfileStringA("CFG", "led", "1234", path.c_str()));
  EXPECT_EQ(Read("CFG", "led"), "1234");
}

}  // namespace
}  // namespace kd5510
