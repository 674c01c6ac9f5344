// kd5510d's log: every line names its source; the default level shows the
// host's and the chips' events (link, plug, unplug) and the driver's
// failures but not its debug lines, which -v adds; -q leaves errors only.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/control_codes.h"
#include "common/ntstatus.h"
#include "driver/miniport/step_failure_log.h"
#include "host/log_routing.h"
#include "platform/kernel/debug.h"
#include "tests/support/host/endpoint_client.h"
#include "tests/support/host/host_process.h"
#include "tests/support/process/child_process.h"
#include "tests/support/process/files.h"
#include "tests/support/process/temp_dir.h"

namespace {

using kd5510::host::DriverMessageSeverity;
using kd5510::host::Severity;
using kd5510::testing::EndpointClient;
using kd5510::testing::HostProcess;
using kd5510::testing::HostStart;
using kd5510::testing::Le32Bytes;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  std::string line;
  while (std::getline(stream, line)) lines.push_back(line);
  return lines;
}

bool Has(const std::string& log, const std::string& line) {
  for (const std::string& l : Lines(log)) {
    if (l == line) return true;
  }
  return false;
}

// Waits until the host's log holds `line`.
bool WaitForLine(const HostProcess& host, const std::string& line) {
  const auto deadline = std::chrono::steady_clock::now() + kd5510::testing::kHostWait;
  while (std::chrono::steady_clock::now() < deadline) {
    if (Has(host.Log(), line)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The driver's lines are told apart by the level it prints them at: its
// failed steps are errors, the rest (one line per memory write, ...) is
// debug output.
TEST(HostLogTest, DriverFailuresAreErrorsItsTracesDebug) {
  std::vector<std::string> messages;
  std::vector<ULONG> levels;
  auto previous = kd5510::kernel::SetDebugSink([&](ULONG level, std::string_view message) {
    levels.push_back(level);
    messages.emplace_back(message);
  });
  LogStepFailure("MiniportInitialize", "configuring the USB device", STATUS_UNSUCCESSFUL);
  DbgPrint("addr:%x, length:%x\r\n", 0x1F0u, 0x200u);
  kd5510::kernel::SetDebugSink(std::move(previous));
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(DriverMessageSeverity(levels[0]), Severity::Error) << messages[0];
  EXPECT_EQ(DriverMessageSeverity(levels[1]), Severity::Debug) << messages[1];
}

// A memory write through chip 1's control device, then its cable out and
// back, an unplug and a plug, seen in the log of each level.
TEST(HostLogTest, EachLevelShowsItsLines) {
  struct Case {
    std::vector<std::string> options;
    bool events;       // the host's and the chips' events
    bool driverLines;  // the driver's debug output
  };
  const Case cases[] = {
      {{}, true, false},
      {{"-v"}, true, true},
      {{"--quiet"}, false, false},
  };
  const std::regex prefixed("(kd5510d|driver|chip[0-9][0-9]): .+");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.empty() ? "default" : c.options[0]);
    HostProcess host;
    HostStart start;
    start.chips = 2;
    start.options = c.options;
    ASSERT_TRUE(host.Start(start));

    EndpointClient client;
    ASSERT_TRUE(client.Connect(host.Endpoint(1)));
    std::vector<uint8_t> write = Le32Bytes(0xFFF);
    for (uint8_t byte : Le32Bytes(4)) write.push_back(byte);
    for (uint8_t byte : {1, 2, 3, 4}) write.push_back(byte);
    EXPECT_EQ(client.Request(kd5510::IOCTL_WRITE_MEMORY, write, 0).status,
              static_cast<uint32_t>(STATUS_SUCCESS));
    client.Close();

    if (c.events) {
      // The driver's link poll reports the link up, then down once the
      // cable is out.
      EXPECT_TRUE(WaitForLine(host, "chip01: link up")) << host.Log();
      ASSERT_TRUE(host.Ctl({"link", "1", "down"}));
      EXPECT_TRUE(WaitForLine(host, "chip01: link down")) << host.Log();
    } else {
      ASSERT_TRUE(host.Ctl({"link", "1", "down"}));
    }
    ASSERT_TRUE(host.Ctl({"link", "1", "up"}));
    ASSERT_TRUE(host.Ctl({"unplug", "1"}));
    ASSERT_TRUE(host.Ctl({"plug", "1"}));
    ASSERT_EQ(host.Stop(), 0) << host.Log();

    const std::string log = host.Log();
    if (!c.events) {
      EXPECT_EQ(log, "");
      continue;
    }
    for (const std::string& line : Lines(log)) EXPECT_TRUE(std::regex_match(line, prefixed)) << line;
    const std::string dev = host.DeviceDir().string();
    const std::string state = host.StateDir().string();
    for (const std::string& line :
         {std::string("chip00: device 6A5D:5510 bound to the driver"),
          "kd5510d: serving 2 simulated chip(s); devices in " + dev + ", state in " + state,
          std::string("chip01: cable pulled out"), std::string("chip01: cable plugged in"),
          std::string("chip01: unplugged"), std::string("chip01: adapter halted"),
          std::string("chip01: plugged in"), std::string("kd5510d: pool ledger: empty")}) {
      EXPECT_TRUE(Has(log, line)) << line << "\n" << log;
    }
    EXPECT_EQ(Has(log, "driver: addr:fff, length:4"), c.driverLines) << log;
    EXPECT_EQ(log.find("addr:") != std::string::npos, c.driverLines) << log;
  }
}

// Adapters beyond the control devices' slots are warned of before the host
// serves.
TEST(HostLogTest, ChipsBeyondTheControlDevicesAreWarnedOf) {
  kd5510::testing::TempDir dir;
  kd5510::testing::ChildProcess host;
  kd5510::testing::SpawnOptions options;
  options.err = dir.File("log");
  ASSERT_TRUE(host.Start(KD5510D_PATH,
                         {"--simulate", "18", "--device-dir", dir.File("dev").string(), "--state",
                          dir.File("state").string()},
                         options));
  const auto deadline = std::chrono::steady_clock::now() + kd5510::testing::kHostWait;
  std::string log;
  while (std::chrono::steady_clock::now() < deadline && host.Running()) {
    log = kd5510::testing::ReadBytes(dir.File("log"));
    if (log.find("kd5510d: serving 18") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(host.Signal(SIGTERM)) << log;
  EXPECT_EQ(host.Wait(), 0);
  log = kd5510::testing::ReadBytes(dir.File("log"));
  EXPECT_EQ(Lines(log).at(0),
            "kd5510d: warning: only 16 control devices: chips 16 to 17 run without one");
  EXPECT_NE(log.find("kd5510d: serving 18"), std::string::npos) << log;
}

}  // namespace
