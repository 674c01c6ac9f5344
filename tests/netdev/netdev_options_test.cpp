// kd5510d's interface options: --netdev, --netdev-name and --wire, what
// they set and the usage errors that name the wrong word.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/options.h"

namespace {

using kd5510::host::CommandLine;
using kd5510::host::ParseCommandLine;
using kd5510::host::WireInterface;

// The words are taken by value because the program name goes in front as argv[0]. The pointers are
// collected only after that insert, which moves the strings, and they last until this function
// returns.
bool Parse(std::vector<std::string> words, CommandLine* line, std::string* error) {
  words.insert(words.begin(), "kd5510d");
  std::vector<const char*> argv;
  for (const std::string& word : words) argv.push_back(word.c_str());
  return ParseCommandLine(static_cast<int>(argv.size()), argv.data(), line, error);
}

TEST(NetdevOptions, DefaultsLeaveInterfacesOff) {
  CommandLine line;
  std::string error;
  ASSERT_TRUE(Parse({"--simulate", "2"}, &line, &error)) << error;
  EXPECT_FALSE(line.host.netdev);
  EXPECT_TRUE(line.host.wires.empty());
  EXPECT_EQ(line.host.netdevName, "kd%u");
}

// Values are given both as the next word and after an equals sign, and both forms must work. A
// wire without a name gets one from its chip number, so chip 1 gives kdw1.
TEST(NetdevOptions, SetWhatTheyName) {
  CommandLine line;
  std::string error;
  ASSERT_TRUE(Parse({"--simulate", "3", "--netdev", "--netdev-name=lab%u", "--wire", "1",
                     "--wire=2:uplink"},
                    &line, &error))
      << error;
  EXPECT_TRUE(line.host.netdev);
  EXPECT_EQ(line.host.netdevName, "lab%u");
  // This must stop the test on a mismatch, since the next lines index the vector.
  ASSERT_EQ(line.host.wires.size(), 2u);
  EXPECT_EQ(line.host.wires[0], (WireInterface{1, "kdw1"}));
  EXPECT_EQ(line.host.wires[1], (WireInterface{2, "uplink"}));
}

// Some cases turn on chip numbers counting from 0. Without --simulate there is one chip, so --wire
// 1 is beyond it. With 11 chips the last index is 10, and only that one makes the 14-letter format
// too long. With two chips kd%u already gives kd1, so a wire can't have that name.
TEST(NetdevOptions, UsageErrorsNameTheWord) {
  struct Case {
    std::vector<std::string> words;
    const char* says;
  } cases[] = {
      {{"--netdev=yes"}, "option --netdev takes no value"},
      {{"--netdev-name", "x%u"}, "--netdev-name needs --netdev"},
      {{"--netdev", "--netdev-name", "kd"}, "bad --netdev-name: 'kd' must hold exactly one %u"},
      {{"--simulate", "11", "--netdev", "--netdev-name", "abcdefghijklmn%u"},
       "gives 'abcdefghijklmn10', not an interface name"},
      {{"--wire", "x"}, "bad --wire 'x': expected N or N:NAME"},
      {{"--wire", "0:bad name"}, "bad --wire '0:bad name'"},
      {{"--wire", "0:"}, "bad --wire '0:'"},
      {{"--wire", "1"}, "bad --wire '1:kdw1': names a chip beyond --simulate 1"},
      {{"--simulate", "2", "--cable", "0:1", "--wire", "1"}, "chip 1 has one jack, already wired"},
      {{"--simulate", "2", "--wire", "0", "--wire", "0:other"}, "chip 0 has one jack"},
      {{"--simulate", "2", "--netdev", "--wire", "0:kd1"}, "the name kd1 is taken"},
      {{"--simulate", "2", "--wire", "0:w", "--wire", "1:w"}, "the name w is taken"},
  };
  // Each case parses into a fresh line and error, so nothing carries over from the case before.
  for (const Case& c : cases) {
    CommandLine line;
    std::string error;
    EXPECT_FALSE(Parse(c.words, &line, &error)) << ::testing::PrintToString(c.words);
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
}

}  // namespace
