// The executable's command line as a user meets it, against kd5510d: where
// it looks for the host and what it says when none is there, one line for a
// bad argument, the run's lines while the run goes, Ctrl-C, and commands
// that only read leaving the working directory as they found it.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/version.h"
#include "tests/support/host/host_process.h"
#include "tests/support/process/child_process.h"
#include "tests/support/process/files.h"
#include "tests/support/process/run_program.h"
#include "tests/support/process/temp_dir.h"
#include "tool/efuse/efuse_decode.h"
#include "tool/efuse/hex_text.h"
#include "tool/shell/efuse_dialog_template.h"

namespace kd5510 {
namespace {

#ifndef KD5510EFUSE_PATH
#error "KD5510EFUSE_PATH names the tool's executable"
#endif

namespace fs = std::filesystem;
using testing::HostProcess;
using testing::ProcessResult;

const std::vector<std::string> kBurnSettings = {"--mac", "0A1B2C3D4E01", "--manu", "ACME", "--pros", "NET 100",
                                                "--vid", "1234", "--pid", "ABCD", "--led", "0102", "--bspi", "1"};

std::vector<std::string> Joined(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// The tool with KD5510_DEVICE_DIR set to `deviceDir` and no other KD5510_
// variable from the test's environment, and no display to open a window on.
ProcessResult Tool(const std::vector<std::string>& args, const fs::path& deviceDir) {
  std::vector<std::string> environment =
      testing::EnvironmentWith({"KD5510_DEVICE_DIR=" + deviceDir.string()}, "KD5510_");
  std::erase_if(environment, [](const std::string& v) { return v.rfind("DISPLAY=", 0) == 0; });
  return testing::RunProgram(KD5510EFUSE_PATH, args, environment);
}

// Every file of a directory with its bytes.
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    files[entry.path().filename().string()] = testing::ReadBytes(entry.path());
  }
  return files;
}

// One line from `fd` (without its end), waiting up to `limit`; empty at the
// end of the stream or when the limit passes.
std::string ReadLine(int fd, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string line;
  char c = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 50) <= 0) continue;
    if (read(fd, &c, 1) != 1) break;
    if (c == '\n') break;
    line += c;
  }
  return line;
}

std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t got = 0; (got = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(got));
  return text;
}

// The address `count` steps after 0A1B2C3D4E00, as the run counts them.
std::string RunAddress(size_t count) {
  char text[32];
  std::snprintf(text, sizeof text, "0A1B2C3D4E%02X", static_cast<unsigned>(count & 0xFF));
  return text;
}

std::string MacOf(const std::array<uint8_t, EFUSE_AREA_SIZE>& area) { return HexDigits(DecodeEfuseConfig(area).mac); }

class ToolOnHost : public ::testing::Test {
 protected:
  // Runs the tool with `args` and the burn settings on `chips` chips whose
  // burns take most of a second each, sends Ctrl-C once the first adapter
  // is logged, and stops the host; the tool's exit code.
  int InterruptOnceLogged(unsigned chips, const std::vector<std::string>& args) {
    testing::HostStart start;
    start.chips = chips;
    start.usbLatencyUs = 10000;
    if (!host.Start(start)) {
      ADD_FAILURE() << "the host did not start";
      return -1;
    }
    testing::SpawnOptions options;
    options.out = dir.File("tool.out");
    options.err = dir.File("tool.err");
    options.environment = testing::EnvironmentWith({"KD5510_DEVICE_DIR=" + host.DeviceDir().string()}, "KD5510_");
    testing::ChildProcess tool;
    if (!tool.Start(KD5510EFUSE_PATH, Joined(args, kBurnSettings), options)) {
      ADD_FAILURE() << "the tool did not start";
      return -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (testing::ReadBytes(dir.File("log.txt")).find('\n') == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(tool.Signal(SIGINT));
    const int code = tool.Wait();
    EXPECT_EQ(host.Stop(), 0);
    return code;
  }

  testing::TempDir dir{testing::WorkingDirectory::kInside};  // also the working directory
  HostProcess host;
};

TEST_F(ToolOnHost, EachCommandLineGivesItsExitCodeAndFirstLine) {
  ASSERT_TRUE(host.Start(0));  // a host that serves no adapter
  const fs::path served = host.DeviceDir();
  const fs::path missing = dir.Path() / "no-such-dir";
  const fs::path empty = dir.Path() / "empty";
  fs::create_directory(empty);
  const std::string noHost = "kd5510efuse: no kd5510d is running at ";

  struct Case {
    std::vector<std::string> args;
    fs::path deviceDir;  // as KD5510_DEVICE_DIR
    int code;
    std::string first;  // the first line of stderr starts with it (stdout for code 0)
    bool usage;         // a usage error: one more line, pointing at --help
  };
  const std::vector<Case> cases = {
      {{"--version"}, missing, 0, std::string("kd5510efuse ") + ProductVersion(), false},
      {{"--help"}, missing, 0, "usage: kd5510efuse COMMAND [ARGUMENTS]", false},
      // No command opens the window; without a display, one line says so.
      {{}, missing, 2,
       "kd5510efuse: no display for the window (DISPLAY is not set); give a command, see 'kd5510efuse --help'",
       false},
      {{"burn"}, missing, 2, "kd5510efuse: unknown command: burn", true},
      {{"search", "--colour"}, missing, 2, "kd5510efuse: unknown option: --colour", true},
      {{"search", "-q"}, missing, 2, "kd5510efuse: unknown option: -q", true},
      {{"dump", "--slot"}, missing, 2, "kd5510efuse: option needs a value: --slot", true},
      {{"search", "--json=1"}, missing, 2, "kd5510efuse: option takes no value: --json=1", true},
      {{"search", "extra"}, missing, 2, "kd5510efuse: unexpected argument: extra", true},
      {{"program"}, missing, 2, "kd5510efuse: --mode efuse|spi is required", false},
      {{"program", "--mode", "usb"}, missing, 2, "kd5510efuse: --mode takes efuse or spi, not: usb", false},
      {{"dump", "--slot", "16"}, missing, 2, "kd5510efuse: --slot takes a control device number 0..15, not: 16",
       false},
      {{"dump", "--all", "--slot", "1"}, missing, 2, "kd5510efuse: give at most one of --all, --device and --slot",
       false},
      {{"preview", "--bspi", "2", "area.bin"}, missing, 2, "kd5510efuse: --bspi takes 0 or 1, not: 2", false},
      // No host: where it looked, and how to start one.
      {{"search"}, missing, 1, noHost + missing.string() + " ", false},
      {{"search", "--device-dir", empty.string()}, served, 1, noHost + empty.string() + " ", false},
      {{"dump", "--slot", "0", "--device-dir", missing.string()}, served, 1, noHost + missing.string() + " ", false},
      {Joined({"program", "--mode", "efuse"}, kBurnSettings), empty, 1, noHost + empty.string() + " ", false},
      // A host without adapters: said otherwise, and nothing was done.
      {{"search"}, served, 3, "kd5510efuse: no adapter is listed: kd5510d at " + served.string() + " ", false},
      {{"search", "--device-dir", served.string()}, missing, 3, "kd5510efuse: no adapter is listed: ", false},
      {{"dump"}, served, 3, "kd5510efuse: \"Dump\" is disabled: no adapter is listed", false},
      {Joined({"program", "--mode", "efuse"}, kBurnSettings), served, 3,
       "kd5510efuse: \"Program\" is disabled: no adapter is listed", false},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + ' ';
    const ProcessResult r = Tool(c.args, c.deviceDir);
    EXPECT_EQ(r.code, c.code) << shown << '\n' << r.out << r.err;
    const std::string& text = c.code == 0 ? r.out : r.err;
    EXPECT_EQ(FirstLine(text).rfind(c.first, 0), 0u) << shown << '\n' << text;
    if (c.code != 0) {
      EXPECT_EQ(r.out, "") << shown;
    }
    if (c.usage) {
      EXPECT_EQ(r.err.substr(r.err.find('\n') + 1),
                "usage: kd5510efuse COMMAND [ARGUMENTS]; try 'kd5510efuse --help'\n")
          << shown;
    }
  }
  // Nothing the commands above did left a file behind.
  EXPECT_EQ(testing::EntryCount(dir.Path()), 1u);
}

// An operator who reads the version in the window's title finds it beside
// the release in --version.
TEST(ToolVersion, NamesTheReleaseAndTheWindowTitle) {
  const ProcessResult r = Tool({"--version"}, "/nonexistent");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, std::string("kd5510efuse ") + ProductVersion() + "\nwindow: \"" +
                       EFUSE_DIALOG_CAPTION + "\"\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(ToolOnHost, RunLinesArePrintedWhileTheRunGoes) {
  testing::HostStart start;
  start.chips = 2;
  start.usbLatencyUs = 2000;  // the read-back of both adapters takes a second or more
  ASSERT_TRUE(host.Start(start));
  testing::WriteBytes(dir.File("KD5510.ISO"), std::string(5000, '\x5A'));
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  testing::SpawnOptions options;
  options.outFd = pipeEnds[1];
  options.environment = testing::EnvironmentWith({"KD5510_DEVICE_DIR=" + host.DeviceDir().string()}, "KD5510_");
  testing::ChildProcess tool;
  ASSERT_TRUE(tool.Start(KD5510EFUSE_PATH, {"program", "--mode", "spi", "--all"}, options));
  close(pipeEnds[1]);

  EXPECT_EQ(ReadLine(pipeEnds[0], std::chrono::seconds(30)), "SPI is Erasing...");
  EXPECT_TRUE(tool.Running()) << "the first line came only with the end of the run";
  const std::string rest = ReadAll(pipeEnds[0]);
  close(pipeEnds[0]);
  EXPECT_EQ(tool.Wait(), 0);
  // Line by line, the same bytes the whole message text is.
  const std::string adapter =
      "SPI is programming...\nread and compare...\nDev:000000000000  Program sucess\n";
  EXPECT_EQ(rest, adapter + "SPI is Erasing...\n" + adapter);
}

TEST_F(ToolOnHost, CtrlCStopsTheRunAsExitDoesAndLeavesChipsAndFilesAgreeing) {
  constexpr unsigned kChips = 4;
  ASSERT_EQ(InterruptOnceLogged(kChips, {"program", "--mode", "efuse", "--all"}), 130);

  // Each logged MAC is a success, printed, and on the chip of its turn;
  // the chips after them were never written; the next address follows the last.
  std::istringstream log(testing::ReadBytes(dir.File("log.txt")));
  std::vector<std::string> burned;
  for (std::string line; std::getline(log, line);) {
    ASSERT_EQ(line.substr(line.size() - 10), "  SUCCESS\r") << line;
    burned.push_back(line.substr(22, 12));
  }
  ASSERT_GE(burned.size(), 1u);
  ASSERT_LT(burned.size(), kChips) << "the run was not stopped";
  std::string printed;
  for (size_t k = 0; k < burned.size(); ++k) {
    EXPECT_EQ(burned[k], RunAddress(k + 1));
    EXPECT_EQ(MacOf(host.EfuseState(static_cast<unsigned>(k))), burned[k]);
    printed += "Dev:" + burned[k] + "  Program sucess\n";
  }
  for (size_t k = burned.size(); k < kChips; ++k) {
    for (uint8_t b : host.EfuseState(static_cast<unsigned>(k))) ASSERT_EQ(b, 0xFF) << "chip " << k;
  }
  EXPECT_EQ(testing::ReadBytes(dir.File("tool.out")), printed);
  const std::string err = testing::ReadBytes(dir.File("tool.err"));
  EXPECT_EQ(err.rfind("kd5510efuse: interrupted: ", 0), 0u) << err;
  EXPECT_NE(testing::ReadBytes(dir.File("MPConf.ini")).find("mac=" + RunAddress(burned.size() + 1) + "\r\n"),
            std::string::npos)
      << testing::ReadBytes(dir.File("MPConf.ini"));
}

// With several adapters at once, Ctrl-C stops the run as "Exit" does (a
// second's grace, then the stop) and lets each running adapter finish its
// burn: every chip ends either fresh or holding one logged address of its
// own, each logged address printed once, and the counter saved past them.
TEST_F(ToolOnHost, CtrlCLetsEachRunningAdapterOfAJobsRunFinishItsBurn) {
  constexpr unsigned kChips = 8;  // two at a time: the grace cannot reach the last pair
  ASSERT_EQ(InterruptOnceLogged(kChips, {"program", "--mode", "efuse", "--all", "--jobs", "2"}), 130);

  std::istringstream log(testing::ReadBytes(dir.File("log.txt")));
  std::map<std::string, int> logged;
  for (std::string line; std::getline(log, line);) {
    ASSERT_EQ(line.substr(line.size() - 10), "  SUCCESS\r") << line;
    ++logged[line.substr(22, 12)];
  }
  ASSERT_GE(logged.size(), 1u);
  size_t fresh = 0;
  std::map<std::string, int> onChips;
  for (unsigned k = 0; k < kChips; ++k) {
    const auto area = host.EfuseState(k);
    bool erased = true;
    for (uint8_t b : area) erased = erased && b == 0xFF;
    if (erased) {
      ++fresh;
      continue;
    }
    const std::string mac = MacOf(area);
    EXPECT_EQ(logged.count(mac), 1u) << "chip " << k << " holds " << mac << ", which is not logged";
    ++onChips[mac];
  }
  EXPECT_GE(fresh, 1u) << "the run was not stopped";
  EXPECT_EQ(onChips, logged) << "each logged address on exactly one chip, logged once";
  const std::string out = testing::ReadBytes(dir.File("tool.out"));
  for (const auto& [mac, count] : logged) {
    EXPECT_NE(out.find("Dev:" + mac + "  Program sucess\n"), std::string::npos) << out;
  }
  EXPECT_EQ(static_cast<size_t>(std::count(out.begin(), out.end(), '\n')), logged.size()) << out;
  const std::string err = testing::ReadBytes(dir.File("tool.err"));
  EXPECT_EQ(err.rfind("kd5510efuse: interrupted: ", 0), 0u) << err;
  // The saved counter is past every address handed out.
  const std::string settings = testing::ReadBytes(dir.File("MPConf.ini"));
  const size_t at = settings.find("mac=");
  ASSERT_NE(at, std::string::npos) << settings;
  EXPECT_GT(settings.substr(at + 4, 12), logged.rbegin()->first) << settings;
}

TEST_F(ToolOnHost, CommandsThatOnlyReadOrAreRefusedLeaveTheDirectoryAsItWas) {
  ASSERT_TRUE(host.Start(1));
  const fs::path devices = host.DeviceDir();
  // A fresh directory stays empty.
  EXPECT_EQ(Tool({"search"}, devices).code, 0);
  EXPECT_EQ(Tool({"dump", "--slot", "0"}, devices).code, 0);
  EXPECT_EQ(testing::EntryCount(dir.Path()), 0u);

  // Settings in SPI mode, a log, an image and an area file stay byte for byte.
  testing::WriteBytes(dir.File("MPConf.ini"),
                      "[CFG]\r\nmac=0A1B2C3D4E01\r\nmanu=ACME\r\npros=NET 100\r\nvid=1234\r\npid=ABCD\r\n"
                      "led=0102\r\nbspi=1\r\nbmpspi=1\r\n");
  testing::WriteBytes(dir.File("log.txt"), "2026-12-15 06:46:56   0A1B2C3D4E00  SUCCESS\r\n");
  testing::WriteBytes(dir.File("KD5510.ISO"), std::string(5000, '\x3C'));
  testing::WriteBytes(dir.File("area.bin"), std::string(192, '\xFF'));
  const auto before = Snapshot(dir.Path());

  struct Case {
    std::vector<std::string> args;
    int code;
  };
  const std::vector<Case> cases = {
      {{"search"}, 0},
      {{"search", "--json"}, 0},
      {{"dump", "--slot", "0"}, 0},  // clicks "Efuse" first: SPI mode is shown
      {{"dump", "--json"}, 0},
      {{"decode", "area.bin"}, 0},
      {{"preview", "area.bin", "--mac", "0A1B2C3D4E01"}, 0},
      {{"program", "--mode", "efuse", "--dry-run"}, 0},
      {{"program", "--mode", "spi", "--vid", "0BDA"}, 1},  // refused with a message box
      {{"program", "--mode", "efuse", "--vid", "XYZ1"}, 2},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + ' ';
    const ProcessResult r = Tool(c.args, devices);
    EXPECT_EQ(r.code, c.code) << shown << '\n' << r.out << r.err;
    EXPECT_EQ(Snapshot(dir.Path()), before) << shown;
  }
}

}  // namespace
}  // namespace kd5510
