// kd5510d --usb as a user starts it on this machine, where no bound board
// is on the bus (or no USB at all): it serves no adapter, waits for
// hotplug, and ends cleanly on SIGTERM. And how the command line takes
// --usb.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/options.h"
#include "platform/usb_libusb/bus_presence.h"
#include "tests/support/host/admin_probe.h"
#include "tests/support/process/child_process.h"
#include "tests/support/process/temp_dir.h"

namespace {

using kd5510::testing::ChildProcess;

// Reads the whole file at once. A file that can't be opened gives an empty string instead of an
// error, so a failure message built from it may simply be blank.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(Kd5510dUsb, WithoutABoundDeviceServesNothingWaitsAndEndsCleanlyOnSigterm) {
  kd5510::testing::TempDir base;
  const std::filesystem::path devices = base.Path() / "dev";
  const std::filesystem::path log = base.Path() / "stderr";
  ChildProcess host;
  kd5510::testing::SpawnOptions spawn;
  spawn.err = log;
  ASSERT_TRUE(host.Start(KD5510D_PATH,
                         {"--usb", "--device-dir", devices.string(), "--state",
                          (base.Path() / "state").string()},
                         spawn));
  // One deadline covers the whole startup. It is generous because the loop below leaves as soon as
  // the control endpoint answers.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // An answer on the control endpoint is the sign that startup is over, so the directory listing
  // below is not taken while the host is still coming up.
  while (!kd5510::testing::AdminAnswers((devices / "kd5510d.ctl").string())) {
    // A host that exits early fails here at once with its log, instead of using up the 60 seconds.
    ASSERT_TRUE(host.Running()) << ReadFile(log);
    ASSERT_LT(std::chrono::steady_clock::now(), end) << ReadFile(log);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (const auto& entry : std::filesystem::directory_iterator(devices)) {
    // rfind from position 0 can only match at the very start, so this is a prefix test: KDUSBNET00
    // gives 0 and fails, kd5510d.ctl gives npos and passes.
    EXPECT_EQ(entry.path().filename().string().rfind("KDUSBNET", 0), std::string::npos)
        << entry.path();
  }
  // Having no board must not end the process, so it has to be alive still before the signal is
  // sent.
  EXPECT_TRUE(host.Running());
  ASSERT_TRUE(host.Signal(SIGTERM));
  EXPECT_EQ(host.Wait(), 0) << ReadFile(log);
  // Read again after Wait, when the process has ended and can add nothing more to the log.
  const std::string text = ReadFile(log);
  EXPECT_NE(text.find("kd5510d: serving the devices 6A5D:5510 on this machine's USB bus as they "
                      "arrive"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("kd5510d: pool ledger: empty"), std::string::npos) << text;
  // A machine without a bus is told once why nothing can arrive; one with
  // a bus is not.
  const std::string noBus = "kd5510d: warning: no usable USB bus on this machine";
  // Asked in the test's own process on the same machine, so the expected log follows whatever bus
  // this machine has, and the test holds with or without one.
  const std::string problem = kd5510::usb_libusb::UsbBusProblem();
  if (problem.empty()) {
    EXPECT_EQ(text.find(noBus), std::string::npos) << text;
  } else {
    // The reason in brackets must be the very text UsbBusProblem returned, and the newline pins
    // the end of the message.
    const size_t at = text.find(noBus + " (" + problem + "): no board can arrive until one appears; waiting\n");
    EXPECT_NE(at, std::string::npos) << text;
    // Searching from one past the first hit finds only a repetition. Had the first search failed,
    // npos + 1 wraps to 0 and the whole text is searched.
    EXPECT_EQ(text.find(noBus, at + 1), std::string::npos) << "said once: " << text;
  }
}

TEST(Kd5510dUsb, AUsableBusIsADirectoryThatCanBeRead) {
  kd5510::testing::TempDir base;
  const std::filesystem::path empty = base.Path() / "usb";
  std::filesystem::create_directory(empty);
  // The temporary stream is closed at the end of this statement, so the file exists on disk before
  // the cases look at it.
  std::ofstream(base.Path() / "file") << "x";
  struct Case {
    std::filesystem::path root;
    std::string problem;
  };
  // An empty problem means the bus is usable. The last case looks below a regular file, where no
  // directory can exist; it is expected to read as missing, not as "not a directory".
  const std::vector<Case> cases = {
      {empty, ""},  // a bus with no device on it yet is a bus
      {base.Path() / "missing", (base.Path() / "missing").string() + " is missing"},
      {base.Path() / "file", (base.Path() / "file").string() + " is not a directory"},
      {base.Path() / "file" / "usb", (base.Path() / "file" / "usb").string() + " is missing"},
  };
  for (const Case& c : cases) EXPECT_EQ(kd5510::usb_libusb::UsbBusProblem(c.root.string()), c.problem) << c.root;
}

TEST(Kd5510dUsb, CommandLineTakesUsbAloneOrWithTheOptionsOfARealBus) {
  struct Case {
    std::vector<const char*> words;
    bool parses;
    const char* error;
  };
  const char* const kRealBusOnly =
      "--usb drives real devices: --simulate, --cable, --wire and --usb-latency-us are for "
      "simulated chips";
  // Refusal depends on an option being present, not on its value or place: --wire 0 is refused
  // although it is zero, and --simulate 0 is refused although it stands before --usb.
  const Case cases[] = {
      {{"--usb"}, true, ""},
      {{"--usb", "--netdev"}, true, ""},
      {{"--usb", "--wire", "0"}, false, kRealBusOnly},
      {{"--usb", "--bind", "1234:ABCD", "--capture", "usb.pcap", "-q"}, true, ""},
      {{"--usb", "--simulate", "2"}, false,
       kRealBusOnly},
      {{"--simulate", "0", "--usb"}, false,
       kRealBusOnly},
      {{"--usb", "--usb-latency-us", "100"}, false,
       kRealBusOnly},
      {{"--usb=1"}, false, "option --usb takes no value"},
  };
  for (const Case& c : cases) {
    // ParseCommandLine takes argv as main does, so the program's name goes first and the words of
    // the case follow it.
    std::vector<const char*> argv = {"kd5510d"};
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    kd5510::host::CommandLine line;
    std::string error;
    const bool parsed =
        kd5510::host::ParseCommandLine(static_cast<int>(argv.size()), argv.data(), &line, &error);
    EXPECT_EQ(parsed, c.parses) << c.words[0] << " " << error;
    // Compared on success too, where the error must stay empty.
    EXPECT_EQ(error, c.error);
    if (parsed) {
      EXPECT_TRUE(line.host.usb);
      EXPECT_EQ(line.host.simulate, 0u);
      // Holds also for the cases without --bind, so a bare --usb must still come out with at least
      // one binding.
      EXPECT_FALSE(line.host.binds.empty());
    }
  }
}

}  // namespace
