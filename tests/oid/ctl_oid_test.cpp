// `kd5510d ctl query` and `ctl set`: the commands' parsing and output on an
// in-process host, and the query end to end against a running kd5510d.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "driver/control/adapter_context.h"
#include "host/admin_commands.h"
#include "host/driver_host.h"
#include "platform/ndis/device_registration.h"

extern char** environ;

namespace {

using kd5510::host::AdminReply;
using Words = std::vector<std::string>;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kd5510-oid-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

class CtlOid : public ::testing::Test {
 protected:
  void SetUp() override {
    kd5510::ndis::ServeControlDevicesIn(devices_.Path());
    kd5510::host::HostOptions options;
    options.simulate = 1;
    options.binds = {kd5510::host::DefaultBinding()};
    std::string error;
    host_ = kd5510::host::DriverHost::Start(options, state_.Path(), &error);
    ASSERT_NE(host_, nullptr) << error;
  }
  void TearDown() override {
    if (host_ != nullptr) {
      EXPECT_TRUE(host_->Stop());
    }
    host_.reset();
    kd5510::ndis::ServeControlDevicesIn("");
  }
  AdminReply Run(const Words& words) { return kd5510::host::RunAdminCommand(*host_, words); }

  TempDir devices_;
  TempDir state_;
  std::unique_ptr<kd5510::host::DriverHost> host_;
};

TEST_F(CtlOid, QueryAndSetPrintTheirAnswers) {
  struct Case {
    Words words;
    int exitCode;
    std::string text;
  };
  const Case cases[] = {
      {{"query", "0", "0x0001010D", "--length", "17"}, 0,
       "status=0x00000000 written=17 needed=0\n"
       "51 75 69 6C 6C 61 6E 65 20 6E 65 74 77 6F 72 6B 00\n"},
      {{"query", "0", "0x0001010D", "--length", "16"}, 0,
       "status=0xC0010016 written=0 needed=17\n"},
      {{"query", "0", "1010d"}, 0,
       "status=0x00000000 written=17 needed=0\n"
       "51 75 69 6C 6C 61 6E 65 20 6E 65 74 77 6F 72 6B 00\n"},
      {{"query", "0", "0x00020101", "--length", "0"}, 0,
       "status=0xC0010016 written=0 needed=8\n"},
      {{"query", "0", "0x00010112"}, 0, "status=0xC00000BB written=0 needed=0\n"},
      {{"set", "0", "0x0001010E", "0b000000"}, 0, "status=0x00000000 read=4 needed=0\n"},
      {{"query", "0", "0x0001010E", "--length", "4"}, 0,
       "status=0x00000000 written=4 needed=0\n0B 00 00 00\n"},
      {{"set", "0", "0x0001010E", "10000000"}, 0, "status=0xC00000BB read=4 needed=0\n"},
      {{"set", "0", "0x0001010E", "0B"}, 0, "status=0xC0010014 read=0 needed=4\n"},
      {{"set", "0", "0x01010103", ""}, 0, "status=0x00000000 read=0 needed=6\n"},
      {{"set", "0", "0x00010101", "00000000"}, 0, "status=0xC0010017 read=0 needed=0\n"},
      {{"query", "1", "0x0001010D"}, 1, "there is no chip 1 (the host has 1)\n"},
      {{"query", "0", "0x0001010G"}, 2, "usage: query N OID [--length L]\n"},
      {{"query", "0", "0x100000000"}, 2, "usage: query N OID [--length L]\n"},
      {{"query", "0", "0x"}, 2, "usage: query N OID [--length L]\n"},
      {{"query", "0", "0x1", "--length", "16385"}, 2, "usage: query N OID [--length L]\n"},
      {{"query", "0", "0x1", "--size", "4"}, 2, "usage: query N OID [--length L]\n"},
      {{"query", "0", "0x1", "--length"}, 2, "usage: query N OID [--length L]\n"},
      {{"set", "0", "0x1", "ABC"}, 2, "usage: set N OID HEXBYTES\n"},
      {{"set", "0", "0x1", "0G"}, 2, "usage: set N OID HEXBYTES\n"},
      {{"set", "0", "0x1"}, 2, "usage: set N OID HEXBYTES\n"},
  };
  for (const Case& c : cases) {
    std::string command;
    for (const std::string& word : c.words) command += word + " ";
    SCOPED_TRACE(command);
    AdminReply reply = Run(c.words);
    EXPECT_EQ(reply.exitCode, c.exitCode);
    EXPECT_EQ(reply.text, c.text);
  }
}

TEST_F(CtlOid, APowerSetReachesTheChip) {
  EXPECT_EQ(Run({"set", "0", "0xFD010101", "04000000"}).text,
            "status=0x00000000 read=4 needed=0\n");
  auto* adapter = static_cast<PADAPTER_CONTEXT>(host_->Adapter(0)->AdapterContext());
  EXPECT_EQ(adapter->DevicePowerState, 4u);
  EXPECT_EQ(Run({"set", "0", "0xFD010101", "01000000"}).exitCode, 0);
  EXPECT_EQ(adapter->DevicePowerState, 1u);
}

// Runs `kd5510d args...` with its output in `out` and its log in
// `out`.log; returns its pid, or -1.
pid_t Spawn(const Words& args, const std::string& out) {
  Words words = {KD5510D_PATH};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (out + ".log").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  if (posix_spawn(&pid, KD5510D_PATH, &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int WaitExit(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::string ReadFile(const std::string& path) {
  std::string text;
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    char chunk[256];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
    std::fclose(file);
  }
  return text;
}

TEST(CtlOidEndToEnd, VendorDescriptionOfARunningHost) {
  TempDir work;
  const std::string devices = work.Path() + "/devices";
  const std::string state = work.Path() + "/state";
  ASSERT_EQ(mkdir(devices.c_str(), 0700), 0);
  const pid_t server = Spawn({"--simulate", "1", "--device-dir", devices, "--state", state},
                             work.Path() + "/server.out");
  ASSERT_GT(server, 0);
  const std::string socket = devices + "/kd5510d.ctl";
  struct stat info {};
  for (int i = 0; i < 3000 && lstat(socket.c_str(), &info) != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  const std::string out = work.Path() + "/ctl.out";
  const pid_t ctl = Spawn({"ctl", "--device-dir", devices, "query", "0", "0x0001010D", "--length",
                           "17"},
                          out);
  ASSERT_GT(ctl, 0);
  EXPECT_EQ(WaitExit(ctl), 0);
  EXPECT_EQ(ReadFile(out),
            "status=0x00000000 written=17 needed=0\n"
            "51 75 69 6C 6C 61 6E 65 20 6E 65 74 77 6F 72 6B 00\n");

  kill(server, SIGTERM);
  EXPECT_EQ(WaitExit(server), 0);
}

}  // namespace
