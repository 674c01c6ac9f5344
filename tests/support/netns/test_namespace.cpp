/*
 * Makes a network namespace with the ip tool, removes it at the end, and runs commands or
 * functions inside it. Most operations start ip as a child process and read its exit code and
 * output; Within instead enters the namespace on a thread of this process. The Wait functions poll
 * the matching single-look functions until a value appears or the time is up.
 */
#include "tests/support/netns/test_namespace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace kd5510::testing {

namespace {

constexpr char kIp[] = "/usr/sbin/ip";
constexpr std::chrono::milliseconds kPollPeriod{50};

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

// Returns the first thing lacking, as a reason a test can give for skipping; an empty string means
// namespaces can be made.
std::string NetnsUnavailable() {
  if (geteuid() != 0) return "needs root to make network namespaces and interfaces";
  if (access("/dev/net/tun", R_OK | W_OK) != 0) return "needs /dev/net/tun";
  if (access(kIp, X_OK) != 0) return std::string("needs ") + kIp + " (iproute2)";
  return "";
}

// Process id and counter keep names apart between test processes and within one. Prefix "kd" in
// process 1234567 first gives kd34567x0. Linux interface names hold at most 15 characters, hence
// the check.
std::string UniqueName(const std::string& prefix) {
  static std::atomic<unsigned> count{0};
  std::string name = prefix + std::to_string(getpid() % 100000) + "x" + std::to_string(count++);
  EXPECT_LE(name.size(), 15u) << name;
  return name;
}

TestNamespace::TestNamespace(const std::string& prefix) : name_(UniqueName(prefix)) {
  const ProcessResult added = RunProgram(kIp, {"netns", "add", name_});
  made_ = added.code == 0;
  EXPECT_TRUE(made_) << "ip netns add " << name_ << ": " << added.err;
  // Loopback up: tools inside (iperf3, ping to itself) expect it.
  if (made_) Ip({"link", "set", "lo", "up"});
}

TestNamespace::~TestNamespace() {
  // A namespace that was never made must not be deleted, which would add a second failure to the
  // first.
  if (!made_) return;
  const ProcessResult removed = RunProgram(kIp, {"netns", "del", name_});
  EXPECT_EQ(removed.code, 0) << "ip netns del " << name_ << ": " << removed.err;
}

ProcessResult TestNamespace::Run(const std::vector<std::string>& command,
                                 std::chrono::milliseconds limit) const {
  std::vector<std::string> args{"netns", "exec", name_};
  args.insert(args.end(), command.begin(), command.end());
  return RunProgram(kIp, args, std::nullopt, limit);
}

bool TestNamespace::Ip(const std::vector<std::string>& args) const {
  std::vector<std::string> all{"-n", name_};
  all.insert(all.end(), args.begin(), args.end());
  const ProcessResult result = RunProgram(kIp, all);
  EXPECT_EQ(result.code, 0) << "ip -n " << name_ << " " << ::testing::PrintToString(args) << ": "
                            << result.err;
  return result.code == 0;
}

// The link is looked up in the caller's namespace and leaves it, so afterwards it is visible only
// inside this one.
bool TestNamespace::Adopt(const std::string& link) const {
  const ProcessResult result = RunProgram(kIp, {"link", "set", link, "netns", name_});
  EXPECT_EQ(result.code, 0) << "moving " << link << " to " << name_ << ": " << result.err;
  return result.code == 0;
}

std::string TestNamespace::LinkAttribute(const std::string& link,
                                         const std::string& attribute) const {
  // Read through ip netns exec, which mounts a /sys showing this namespace's interfaces; the
  // caller's own /sys would not list them.
  const ProcessResult result = Run({"cat", "/sys/class/net/" + link + "/" + attribute});
  return result.code == 0 ? Trimmed(result.out) : std::string();
}

// Looks at least once, even with a limit of zero. A missing link or attribute reads as empty, so
// waiting for an empty value also succeeds when there is none.
bool TestNamespace::WaitLinkAttribute(const std::string& link, const std::string& attribute,
                                      const std::string& value,
                                      std::chrono::milliseconds limit) const {
  const auto end = std::chrono::steady_clock::now() + limit;
  do {
    if (LinkAttribute(link, attribute) == value) return true;
    std::this_thread::sleep_for(kPollPeriod);
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

std::string TestNamespace::LinkLocalAddress(const std::string& link) const {
  const ProcessResult result =
      RunProgram(kIp, {"-n", name_, "-6", "-o", "addr", "show", "dev", link, "scope", "link"});
  const size_t at = result.out.find("fe80::");
  // A tentative address is still being checked for duplicates and cannot be bound yet, so it
  // counts as absent.
  if (at == std::string::npos || result.out.find("tentative") != std::string::npos) return "";
  // Cuts the prefix length off: "fe80::1/64" gives "fe80::1".
  return result.out.substr(at, result.out.find('/', at) - at);
}

std::string TestNamespace::WaitLinkLocalAddress(const std::string& link,
                                                std::chrono::milliseconds limit) const {
  const auto end = std::chrono::steady_clock::now() + limit;
  std::string address;
  while ((address = LinkLocalAddress(link)).empty() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(kPollPeriod);
  }
  return address;
}

bool TestNamespace::Within(const std::function<void()>& work) const {
  const std::string path = "/run/netns/" + name_;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ADD_FAILURE() << "cannot open " << path;
    return false;
  }
  bool entered = false;
  // setns changes only the calling thread, so a thread of its own keeps the test's thread where it
  // was. The join means `work` has finished before Within returns and may use the caller's locals
  // by reference. If entering fails, `work` is not run.
  std::thread inside([&] {
    entered = setns(fd, CLONE_NEWNET) == 0;
    if (entered) work();
  });
  inside.join();
  close(fd);
  EXPECT_TRUE(entered) << "cannot enter " << name_;
  return entered;
}

// Looks in the calling thread's namespace, so a call made from Within sees the links inside.
bool LinkExists(const std::string& link) { return if_nametoindex(link.c_str()) != 0; }

}  // namespace kd5510::testing
