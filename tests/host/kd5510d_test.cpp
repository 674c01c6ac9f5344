// The kd5510d executable end to end: it serves its simulated adapters'
// control devices to a raw client, captures the USB traffic, takes ctl
// commands, and shuts down cleanly on SIGTERM.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "common/control_codes.h"
#include "tests/host/endpoint_client.h"
#include "tests/host/served_host.h"

extern char** environ;

namespace {

using host_test::EndpointClient;
using host_test::Le32Bytes;
using host_test::PathExists;
using host_test::Reply;
using host_test::TempDir;

// Starts kd5510d with `args`, its device and state directories in the
// environment, stderr into `stderrPath`. Returns the pid, or -1.
pid_t Spawn(const std::vector<std::string>& args, const std::string& deviceDir,
            const std::string& stateDir, const std::string& stderrPath) {
  std::vector<std::string> environment;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    if (std::strncmp(*variable, "KD5510_", 7) != 0) environment.emplace_back(*variable);
  }
  environment.push_back("KD5510_DEVICE_DIR=" + deviceDir);
  environment.push_back("KD5510_STATE_DIR=" + stateDir);
  std::vector<char*> envp;
  for (std::string& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);

  std::vector<std::string> words = {KD5510D_PATH};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrPath.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, KD5510D_PATH, &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int WaitExit(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The setup packets of the submissions of control transfers in a pcap file
// of link type 220.
std::vector<std::vector<uint8_t>> CapturedSetups(const std::string& path) {
  const std::string bytes = ReadText(path);
  auto u32 = [&](size_t at) {
    uint32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  std::vector<std::vector<uint8_t>> setups;
  if (bytes.size() < 24 || u32(0) != 0xA1B2C3D4 || u32(20) != 220) return setups;
  for (size_t at = 24; at + 16 <= bytes.size();) {
    const uint32_t length = u32(at + 8);
    at += 16;
    if (length < 64 || at + length > bytes.size()) break;
    const bool submission = bytes[at + 8] == 'S';
    const bool control = bytes[at + 9] == 2;
    if (submission && control) {
      setups.emplace_back(bytes.begin() + static_cast<ptrdiff_t>(at + 40),
                          bytes.begin() + static_cast<ptrdiff_t>(at + 48));
    }
    at += length;
  }
  return setups;
}

std::string RunCommand(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char chunk[4096];
  for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) output.append(chunk, n);
  pclose(pipe);
  return output;
}

// A frame of a `tshark -V` listing that holds every one of `parts`.
bool ListingHasFrameWith(const std::string& listing, std::initializer_list<const char*> parts) {
  for (size_t at = listing.find("Frame "); at != std::string::npos;) {
    const size_t next = listing.find("\nFrame ", at + 1);
    const std::string frame = listing.substr(at, next == std::string::npos ? next : next - at);
    bool all = true;
    for (const char* part : parts) all = all && frame.find(part) != std::string::npos;
    if (all) return true;
    at = next == std::string::npos ? next : next + 1;
  }
  return false;
}

class Kd5510dTest : public ::testing::Test {
 protected:
  std::string Endpoint(unsigned slot) const {
    char name[16];
    std::snprintf(name, sizeof name, "KDUSBNET%02X", slot);
    return devices_.Path() + "/" + name;
  }

  int Ctl(const std::vector<std::string>& words) {
    std::vector<std::string> args = {"ctl"};
    args.insert(args.end(), words.begin(), words.end());
    const pid_t pid = Spawn(args, devices_.Path(), state_.Path(), work_.Path() + "/ctl.txt");
    return pid < 0 ? -1 : WaitExit(pid);
  }

  // Waits (with a cap, so a broken host fails rather than hangs) until every
  // path exists; false when the host ended or the cap was reached.
  bool WaitForPaths(pid_t host, const std::vector<std::string>& paths) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < giveUp) {
      bool all = true;
      for (const std::string& path : paths) all = all && PathExists(path);
      if (all) return true;
      int status = 0;
      if (waitpid(host, &status, WNOHANG) == host) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  TempDir devices_;
  TempDir state_;
  TempDir work_;
};

TEST_F(Kd5510dTest, ServesCapturesTakesCommandsAndStopsCleanly) {
  const std::string capture = work_.Path() + "/usb.pcap";
  const std::string log = work_.Path() + "/host.txt";
  const pid_t host =
      Spawn({"--simulate", "3", "--capture", capture}, devices_.Path(), state_.Path(), log);
  ASSERT_GT(host, 0);
  const std::string admin = devices_.Path() + "/kd5510d.ctl";
  ASSERT_TRUE(WaitForPaths(host, {Endpoint(0), Endpoint(1), Endpoint(2), admin}))
      << ReadText(log);
  EXPECT_FALSE(PathExists(Endpoint(3)));

  EndpointClient client;
  ASSERT_TRUE(client.Connect(Endpoint(0)));
  const Reply reply = client.Request(kd5510::IOCTL_READ_VENDOR_REG, Le32Bytes(0x40000034), 4);
  ASSERT_TRUE(reply.received);
  EXPECT_EQ(reply.status, static_cast<uint32_t>(STATUS_SUCCESS));
  EXPECT_EQ(reply.information, 4u);
  EXPECT_EQ(reply.output.size(), 4u);
  client.Close();

  EXPECT_EQ(Ctl({"unplug", "1"}), 0) << ReadText(work_.Path() + "/ctl.txt");
  EXPECT_FALSE(PathExists(Endpoint(1)));
  EXPECT_TRUE(PathExists(Endpoint(0)));
  EXPECT_TRUE(PathExists(Endpoint(2)));
  EXPECT_EQ(Ctl({"unplug", "1"}), 1);
  EXPECT_EQ(Ctl({"plug", "1"}), 0) << ReadText(work_.Path() + "/ctl.txt");
  ASSERT_TRUE(PathExists(Endpoint(1)));
  ASSERT_TRUE(client.Connect(Endpoint(1)));
  EXPECT_EQ(client.Request(kd5510::IOCTL_PROBE, {}, 0).status,
            static_cast<uint32_t>(STATUS_SUCCESS));
  client.Close();
  EXPECT_EQ(Ctl({"link", "2", "down"}), 0);
  EXPECT_EQ(Ctl({"frobnicate", "1"}), 2);

  ASSERT_EQ(kill(host, SIGTERM), 0);
  EXPECT_EQ(WaitExit(host), 0) << ReadText(log);
  const std::string text = ReadText(log);
  EXPECT_NE(text.find("pool ledger: empty"), std::string::npos) << text;
  for (unsigned slot = 0; slot < 3; ++slot) EXPECT_FALSE(PathExists(Endpoint(slot)));
  EXPECT_FALSE(PathExists(admin));

  const std::vector<uint8_t> expected = {0xC0, 0xB8, 0x34, 0x00, 0x00, 0x40, 0x04, 0x00};
  bool found = false;
  for (const std::vector<uint8_t>& setup : CapturedSetups(capture)) found = found || setup == expected;
  EXPECT_TRUE(found);

  if (std::system("command -v tshark >/dev/null 2>&1") != 0) return;
  const std::string listing = RunCommand("tshark -r '" + capture + "' -V 2>/dev/null");
  EXPECT_TRUE(ListingHasFrameWith(listing, {"URB_SUBMIT", "bmRequestType: 0xc0", "bRequest: 184",
                                            "wValue: 0x0034", "wIndex: 16384 (0x4000)",
                                            "wLength: 4"}));
}

}  // namespace
