/*
 * Runs the decode and preview commands in-process through RunCommandLine and checks exit code,
 * stdout and stderr. The fixture keeps area files, 192 bytes when well formed, in a temporary
 * folder. Tests that need a written area put the bytes printed by preview back into such a file,
 * and decode or a second preview then reads it. The last two tests separate bad input, reported in
 * one line, from a malformed command line, which also brings the usage.
 */
#include "tool/app/command_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process/temp_dir.h"

namespace kd5510 {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  int code;
  std::string out;
  std::string err;
};

Outcome Invoke(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int code = RunCommandLine(args, out, err);
  return {code, out.str(), err.str()};
}

// The strings, VID, PID and LED equal what an area without records for them decodes to, so a
// preview of a blank area prints records for the MAC and the bspi setting alone.
const std::vector<std::string> kWorkedSettings = {"--mac", "0011223344AB", "--manu", "Quillane", "--pros",
                                                  "USB 10/100 LAN", "--vid", "6A5D", "--pid", "5510",
                                                  "--led", "A93C", "--bspi", "1"};

std::vector<std::string> Args(std::vector<std::string> head, const std::vector<std::string>& tail = {}) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.Path().empty());
    dir_ = temp_.Path();
  }

  std::string File(const std::string& name, const std::string& bytes) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::string BlankArea(const std::string& name = "area.bin") { return File(name, std::string(192, '\xFF')); }
  std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Writes the bytes a preview printed where it said they go.
  void ApplyPreview(const std::string& area, const std::string& preview) {
    std::istringstream lines(preview);
    unsigned word = 0, count = 0;
    std::string first;
    std::getline(lines, first);
    // A failed ASSERT here leaves this helper but not the calling test, which goes on with the
    // area file unchanged.
    ASSERT_EQ(sscanf(first.c_str(), "word=%u count=%u", &word, &count), 2) << first;
    std::string content = ReadFile(area);
    // lines.str() is the whole preview, wherever getline stopped, so the first line and its
    // newline are cut off by length.
    std::istringstream pairs(lines.str().substr(first.size() + 1));
    unsigned value;
    for (unsigned i = 0; i < count; ++i) {
      ASSERT_TRUE(pairs >> std::hex >> value);
      // word counts 16-bit units while count is in bytes: word=6 starts at byte 12. at() throws if
      // a preview points beyond the area.
      content.at(word * 2 + i) = static_cast<char>(value);
    }
    File(fs::path(area).filename().string(), content);
  }

  testing::TempDir temp_;
  fs::path dir_;
};

TEST_F(CommandLine, PreviewOfTheWorkedExample) {
  const Outcome r = Invoke(Args({"preview", BlankArea()}, kWorkedSettings));
  EXPECT_EQ(r.code, 0);
  // 24 C0 01 heads five data bytes, 11 to AB: the low digit 4 is the length less one, and 01 is
  // the offset within the MAC, whose leading 00 needs no record. 20 E8 22 heads the single byte
  // 08.
  EXPECT_EQ(r.out, "word=0 count=12\n24 C0 01 11 22 33 44 AB 20 E8 22 08\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(CommandLine, DecodeOfTheWorkedExamplePrintsTheReport) {
  const std::string area = BlankArea();
  const Outcome preview = Invoke(Args({"preview", area}, kWorkedSettings));
  ApplyPreview(area, preview.out);

  std::string expected = "24 C0 01 11 22 33 44 AB 20 E8 22 08 FF FF FF FF \n";
  for (int line = 2; line <= 12; ++line) expected += "FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF \n";
  expected +=
      "Current Configuration:\n"
      "MAC:00:11:22:33:44:AB\n"
      "Manufacture String:Quillane\n"
      "Product String:USB 10/100 LAN\n"
      "VID:6A5D\n"
      "PID:5510\n"
      "LED CFG:A93C\n"
      "SPI:Enabled\n";
  const Outcome r = Invoke({"decode", area});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.err, "");
}

TEST_F(CommandLine, PreviewWithNothingToWriteFails) {
  const std::string area = BlankArea();
  ApplyPreview(area, Invoke(Args({"preview", area}, kWorkedSettings)).out);
  // The first preview filled 12 bytes, six words, so the next free word is 6. The area already
  // holds these settings, so no bytes are left to print and the exit code is 1.
  const Outcome r = Invoke(Args({"preview", area}, kWorkedSettings));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "word=6 count=0\n");
}

TEST_F(CommandLine, SettingsNotGivenAreEmptyTexts) {
  const Outcome r = Invoke({"preview", BlankArea()});
  EXPECT_EQ(r.code, 0);
  // The empty strings become two-byte descriptors, 02 03, and VID, PID and LED become zeros, while
  // the zero MAC gets no record. The records take 22 bytes, and two FF bytes fill up to 24.
  EXPECT_EQ(r.out, "word=0 count=24\n41 C0 DC 02 03 41 C1 00 02 03 43 C0 50 00 00 00 00 21 DD 90 00 00 FF FF\n");
}

TEST_F(CommandLine, TextsPassThroughAsTyped) {
  // Non-hex characters reach the pair reading; the value form works too.
  const Outcome r = Invoke({"preview", BlankArea(), "--mac=00zz22", "--vid", "6a5d", "--pid", "5510", "--led",
                         "A93C", "--manu", "Quillane", "--pros=USB 10/100 LAN"});
  EXPECT_EQ(r.code, 0);
  // The pairs 00, zz, 22 and the three absent ones read as 00 00 22 00 00 00. The record starts at
  // the first byte that isn't zero, offset 2, and one FF pads its seven bytes to eight.
  EXPECT_EQ(r.out, "word=0 count=8\n23 C0 02 22 00 00 00 FF\n");
}

TEST_F(CommandLine, LongTextsDecodeBack) {
  const std::string area = BlankArea();
  const std::vector<std::string> settings = {"--manu", "Sixteen chars ok", "--pros", "A product of 24 letters!"};
  const Outcome preview = Invoke(Args({"preview", area}, settings));
  ASSERT_EQ(preview.code, 0) << preview.out << preview.err;
  ApplyPreview(area, preview.out);
  const Outcome r = Invoke({"decode", area});
  EXPECT_NE(r.out.find("\nManufacture String:Sixteen chars ok\nProduct String:A product of 24 letters!\n"),
            std::string::npos)
      << r.out;

  const Outcome tooLong = Invoke({"preview", BlankArea("b.bin"), "--manu", "Seventeen chars!!"});
  EXPECT_EQ(tooLong.code, 1);
  EXPECT_EQ(tooLong.out, "word=0 count=0\n");
}

TEST_F(CommandLine, HelpListsTheCommands) {
  for (const char* help : {"--help", "-h"}) {
    const Outcome r = Invoke({help});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("  decode AREA"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  preview AREA [settings]"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("--bspi 0|1"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
  }
  // Help wins over the missing AREA, which alone would give exit code 2.
  EXPECT_EQ(Invoke({"preview", "--help"}).code, 0);
}

// A bad file or a bad value: one line on stderr, nothing on stdout.
TEST_F(CommandLine, BadInputGivesOneLineAndExitTwo) {
  const std::string blank = BlankArea();
  const std::vector<std::vector<std::string>> cases = {
      {"decode"},
      {"preview"},
      {"decode", (dir_ / "missing.bin").string()},
      {"preview", (dir_ / "missing.bin").string()},
      {"decode", dir_.string()},
      {"decode", File("short.bin", std::string(191, '\xFF'))},
      {"decode", File("long.bin", std::string(193, '\xFF'))},
      {"preview", File("empty.bin", "")},
      {"preview", blank, "--bspi", "2"},
      {"preview", blank, "--bspi", ""},
  };
  for (const auto& args : cases) {
    const Outcome r = Invoke(args);
    std::string shown;
    for (const auto& a : args) shown += a + ' ';
    EXPECT_EQ(r.code, 2) << shown;
    EXPECT_EQ(r.out, "") << shown;
    EXPECT_EQ(r.err.rfind("kd5510efuse: ", 0), 0u) << shown << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << shown << r.err;
  }
}

// A malformed command line: the error, then the usage, on stderr.
TEST_F(CommandLine, BadUsageGivesTheUsageAndExitTwo) {
  const std::string blank = BlankArea();
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"burn"},
      {"preview", blank, "--colour", "red"},
      {"preview", blank, "--mac"},
      {"preview", blank, "-m", "00"},
      {"decode", blank, "--mac", "00"},
      {"decode", blank, blank},
  };
  for (const auto& args : cases) {
    const Outcome r = Invoke(args);
    std::string shown;
    for (const auto& a : args) shown += a + ' ';
    EXPECT_EQ(r.code, 2) << shown;
    EXPECT_EQ(r.out, "") << shown;
    EXPECT_NE(r.err.find("usage: kd5510efuse"), std::string::npos) << shown << r.err;
  }
}

}  // namespace
}  // namespace kd5510
