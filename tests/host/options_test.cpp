// kd5510d's command line and the state directory rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/directories.h"
#include "host/options.h"

namespace {

using kd5510::host::CommandLine;
using kd5510::host::DeviceId;
using kd5510::host::Mode;
using kd5510::host::ParseCommandLine;

// Runs the command line parser on short argument lists and the state directory rule on plain
// values, so no host is started and no directory is touched. Parse puts the program name in front,
// as main would receive it, and hands back the parser's result together with the filled
// CommandLine or the error text. Accepted lines are checked field by field; refused ones must also
// leave a message.
bool Parse(std::vector<const char*> args, CommandLine* line, std::string* error) {
  args.insert(args.begin(), "kd5510d");
  return ParseCommandLine(static_cast<int>(args.size()), args.data(), line, error);
}

TEST(HostOptionsTest, HostOptionsAreRead) {
  CommandLine line;
  std::string error;
  // Covers both ways of giving a value, "--device-dir /d" and "--state=/s", and hexadecimal ids in
  // either case.
  ASSERT_TRUE(Parse({"--simulate", "3", "--device-dir", "/d", "--state=/s", "--capture", "c.pcap",
                     "--cable", "0:2", "--bind", "0bda:8153", "--bind", "6A5D:5510",
                     "--usb-latency-us", "250"},
                    &line, &error))
      << error;
  EXPECT_EQ(line.mode, Mode::Serve);
  EXPECT_EQ(line.host.simulate, 3u);
  EXPECT_EQ(line.host.deviceDir, "/d");
  EXPECT_EQ(line.host.stateDir, "/s");
  EXPECT_EQ(line.host.capture, "c.pcap");
  ASSERT_EQ(line.host.cables.size(), 1u);
  EXPECT_EQ(line.host.cables[0].a, 0u);
  EXPECT_EQ(line.host.cables[0].b, 2u);
  // Repeated --bind options add up in the order given, and they replace the default 6A5D:5510
  // instead of joining it.
  EXPECT_EQ(line.host.binds, (std::vector<DeviceId>{{0x0BDA, 0x8153}, {0x6A5D, 0x5510}}));
  EXPECT_EQ(line.host.usbLatencyUs, 250u);

  // Reuses the filled line on purpose: parsing has to reset it, so the 3 chips and two binds from
  // above fall back to the defaults.
  ASSERT_TRUE(Parse({}, &line, &error));
  EXPECT_EQ(line.host.simulate, 1u);
  EXPECT_EQ(line.host.binds, (std::vector<DeviceId>{{0x6A5D, 0x5510}}));

  // After ctl, options come first and the remaining words are kept as they are for the command.
  ASSERT_TRUE(Parse({"ctl", "--device-dir", "/d", "link", "1", "up"}, &line, &error));
  EXPECT_EQ(line.mode, Mode::Ctl);
  EXPECT_EQ(line.ctl.deviceDir, "/d");
  EXPECT_EQ(line.ctl.words, (std::vector<std::string>{"link", "1", "up"}));
}

TEST(HostOptionsTest, BadCommandLinesAreRefused) {
  // The cable cases join a chip to itself, name chip 2 when only 0 and 1 exist, and use chip 1 in
  // two cables. Since --cable stands before --simulate, its range can be judged only once the
  // whole line is read. 99999999999 does not fit in 32 bits.
  const std::vector<std::vector<const char*>> bad = {
      {"--simulate"},
      {"--simulate", "-1"},
      {"--simulate", "101"},
      {"--simulate", "2x"},
      {"--frobnicate"},
      {"--bind", "6A5D5510"},
      {"--bind", "6A5D:551"},
      {"--bind", "6A5G:5510"},
      {"--cable", "0:0", "--simulate", "2"},
      {"--cable", "0:2", "--simulate", "2"},
      {"--cable", "0:1", "--cable", "1:2", "--simulate", "3"},
      {"--usb-latency-us", "99999999999"},
      {"--state", ""},
      {"ctl"},
      {"ctl", "--unknown", "plug", "1"},
  };
  for (const auto& args : bad) {
    // Fresh for each case, so an error text left by an earlier one cannot satisfy the check below.
    CommandLine line;
    std::string error;
    std::string shown;
    for (const char* arg : args) shown += std::string(arg) + " ";
    EXPECT_FALSE(Parse(args, &line, &error)) << shown;
    EXPECT_FALSE(error.empty()) << shown;
  }
}

TEST(HostDirectoriesTest, StateDirectoryRule) {
  using kd5510::host::StateDirectoryFor;
  using kd5510::DirectoryLayout;
  constexpr DirectoryLayout perUser = DirectoryLayout::PerUser;
  constexpr DirectoryLayout system = DirectoryLayout::System;
  // The arguments are the overriding variable, the uid, the XDG state directory, the home
  // directory and the layout. A non-empty override wins even for root.
  EXPECT_EQ(StateDirectoryFor("/x", 0, "/xdg", "/home/u", perUser), "/x");
  // An empty override counts as unset, and uid 0 then gets the system's place although an XDG
  // directory is given.
  EXPECT_EQ(StateDirectoryFor("", 0, "/xdg", "/home/u", perUser), "/var/lib/kd5510");
  EXPECT_EQ(StateDirectoryFor(nullptr, 1000, "/xdg", "/home/u", perUser), "/xdg/kd5510");
  // An empty XDG value is passed over as well, which leaves the default below the home directory.
  EXPECT_EQ(StateDirectoryFor(nullptr, 1000, "", "/home/u", perUser), "/home/u/.local/state/kd5510");
  // With nothing to build a path from, the result is an empty string and not a guessed location.
  EXPECT_EQ(StateDirectoryFor(nullptr, 1000, nullptr, nullptr, perUser), "");
  // Installed: the system's place for every user, the variable first.
  EXPECT_EQ(StateDirectoryFor("/x", 1000, "/xdg", "/home/u", system), "/x");
  EXPECT_EQ(StateDirectoryFor(nullptr, 1000, "/xdg", "/home/u", system), "/var/lib/kd5510");
  EXPECT_EQ(StateDirectoryFor("", 1000, nullptr, nullptr, system), "/var/lib/kd5510");
}

}  // namespace
