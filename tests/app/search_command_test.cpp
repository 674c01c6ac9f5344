// `kd5510efuse search` where no driver host runs: its arguments, an empty
// device directory, and endpoints the test serves itself.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/process/files.h"
#include "tests/support/process/temp_dir.h"
#include "tests/support/tool/fake_adapter.h"
#include "tool/app/command_line.h"
#include "tool/app/host_directory.h"

namespace kd5510 {
namespace {

class SearchCommand : public ::testing::Test {
 protected:
  SearchCommand() { setenv("KD5510_DEVICE_DIR", dir.Path().c_str(), 1); }
  ~SearchCommand() override { unsetenv("KD5510_DEVICE_DIR"); }

  int Run(const std::vector<std::string>& args) {
    out.str("");
    err.str("");
    return RunCommandLine(args, out, err);
  }

  testing::TempDir dir{testing::WorkingDirectory::kInside};
  std::ostringstream out, err;
};

TEST_F(SearchCommand, NoAdapterListsNothingAndFails) {
  EXPECT_EQ(Run({"search"}), 1);
  EXPECT_EQ(out.str(), "");
  // Nothing serves the directory: the one line says where it looked.
  EXPECT_EQ(err.str().rfind("kd5510efuse: no kd5510d is running at " + dir.Path().string() + " ", 0), 0u)
      << err.str();
  // Starting the dialog loads the settings; it never writes them.
  EXPECT_EQ(testing::EntryCount(dir.Path()), 0u);
  // Both ways of starting a host are offered, each with the directory.
  for (const char* start : {" --simulate 1 &`", " --usb &`"}) {
    EXPECT_NE(err.str().find("`kd5510d --device-dir " + dir.Path().string() + start), std::string::npos)
        << err.str();
  }
}

// A host takes its lock before its chips start and opens its admin socket
// once they have: in between, the command waits for it.
TEST_F(SearchCommand, HostStillStartingIsWaitedFor) {
  std::ofstream(dir.File("kd5510d.lock")) << dir.Path().string() << "\n";
  std::unique_ptr<testing::FakeAdapter> adapter;
  std::unique_ptr<testing::EndpointServer> admin;
  std::thread starting([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    adapter = std::make_unique<testing::FakeAdapter>(dir.Path(), 2, std::array<uint8_t, 4>{0x04, 0x03, 0x02, 0x01},
                                                     std::array<uint8_t, 4>{0x06, 0x05, 0, 0});
    admin = std::make_unique<testing::EndpointServer>(dir.File("kd5510d.ctl"),
                                                      [](const testing::EndpointRequest&) {
                                                        return testing::EndpointReply{{}, true};
                                                      });
  });
  const int code = Run({"search"});
  starting.join();
  EXPECT_EQ(code, 0) << err.str();
  EXPECT_EQ(out.str(), "KDUSBNET02 050601020304\n");
}

// A lock left behind by a host that ended without removing it: the wait is
// bounded, and then the answer is that no host runs.
TEST_F(SearchCommand, LockWithoutHostEndsTheWait) {
  std::ofstream(dir.File("kd5510d.lock")) << dir.Path().string() << "\n";
  const ParsedArguments parsed;
  const HostDirectory host(parsed, std::chrono::milliseconds(200));
  EXPECT_FALSE(host.Served());
  EXPECT_EQ(host.Denied(), "");
  NoHost(err, host);
  EXPECT_EQ(err.str().rfind("kd5510efuse: no kd5510d is running at ", 0), 0u) << err.str();
}

// Another user's host directory (mode 0700, as a host keeps it) is not
// "no host": the command says permission denied.
TEST_F(SearchCommand, AnotherUsersHostIsPermissionDenied) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to look as another user";
  testing::FakeAdapter adapter(dir.Path(), 0);
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipeFds[0]);
    constexpr uid_t kNobody = 65534;
    if (setresgid(kNobody, kNobody, kNobody) != 0 || setresuid(kNobody, kNobody, kNobody) != 0) _exit(3);
    std::ostringstream message;
    const ParsedArguments parsed;
    const HostDirectory host(parsed, std::chrono::milliseconds(0));
    if (host.Served()) _exit(4);
    NoHost(message, host);
    const std::string text = message.str();
    _exit(write(pipeFds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 5);
  }
  close(pipeFds[1]);
  std::string text;
  char buffer[1024];
  for (ssize_t got; (got = read(pipeFds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(got));
  close(pipeFds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  EXPECT_EQ(text, "kd5510efuse: kd5510d at " + dir.Path().string() +
                      " cannot be used: permission denied (the directory belongs to uid 0); run as its user or "
                      "root, or name your own host's directory with --device-dir or KD5510_DEVICE_DIR\n");
}

TEST_F(SearchCommand, EachListedAdapterWithItsDeviceName) {
  testing::FakeAdapter ten(dir.Path(), 10, {0x55, 0x44, 0x33, 0x22}, {0x11, 0x00, 0, 0});
  testing::FakeAdapter three(dir.Path(), 3, {0xEF, 0xBE, 0xAD, 0xDE}, {0xFE, 0xCA, 0, 0});
  testing::FakeAdapter refusing(dir.Path(), 7);
  refusing.Refuse(IOCTL_READ_VENDOR_REG);
  EXPECT_EQ(Run({"search"}), 0);
  EXPECT_EQ(out.str(), "KDUSBNET03 CAFEDEADBEEF\nKDUSBNET0A 001122334455\n");
  EXPECT_EQ(err.str(), "");
}

TEST_F(SearchCommand, ArgumentsAreRefused) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"search", "extra"}, {"search", "--all"}, {"search", "--mac", "00"}}) {
    EXPECT_EQ(Run(args), 2) << args[1];
    EXPECT_EQ(out.str(), "");
    EXPECT_NE(err.str().find("usage: kd5510efuse"), std::string::npos) << err.str();
  }
  EXPECT_EQ(Run({"search", "--help"}), 0);
  EXPECT_NE(out.str().find("  search "), std::string::npos) << out.str();
}

}  // namespace
}  // namespace kd5510
