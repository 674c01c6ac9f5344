// kd5510d's interfaces over its life: every way it stops takes them all
// away, a start that fails leaves none behind, the right to make them is
// checked first, and an address the tool burns reaches Linux.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "tests/netdev/cabled_pair.h"
#include "tests/support/process/child_process.h"
#include "tests/support/process/files.h"
#include "tests/support/process/run_program.h"
#include "tests/support/process/temp_dir.h"

namespace netdev_test {
namespace {

using kd5510::testing::ChildProcess;
using kd5510::testing::HostProcess;
using kd5510::testing::HostStart;
using kd5510::testing::LinkExists;
using kd5510::testing::NetnsUnavailable;
using kd5510::testing::ProcessResult;
using kd5510::testing::RunProgram;
using kd5510::testing::SpawnOptions;
using kd5510::testing::TempDir;
using kd5510::testing::TestNamespace;
using kd5510::testing::UniqueName;

constexpr char kIp[] = "/usr/sbin/ip";

const std::string& HostPath() {
  static const std::string path = KD5510D_PATH;
  return path;
}

// A skip in SetUp keeps the test body from running, so on a machine without namespaces the tests
// report the reason and do not fail.
class HostInterfaces : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = NetnsUnavailable(); !why.empty()) GTEST_SKIP() << why;
  }
};

// An interface the test makes in its own namespace (a TAP device that
// stays without an owner), removed with the object.
class DummyLink {
 public:
  // EXPECT_TRUE records a failure but lets the test go on, so made_ remembers whether the device
  // is really this object's. Without it the destructor could delete an interface of the same name
  // that something else made.
  explicit DummyLink(std::string name) : name_(std::move(name)) {
    const ProcessResult added = RunProgram(kIp, {"tuntap", "add", "name", name_, "mode", "tap"});
    made_ = added.code == 0;
    EXPECT_TRUE(made_) << name_ << ": " << added.err;
  }
  ~DummyLink() {
    if (made_) RunProgram(kIp, {"tuntap", "del", "name", name_, "mode", "tap"});
  }

 private:
  std::string name_;
  bool made_ = false;
};

// Devices and state both go under the test's temporary folder, so hosts of different tests share
// neither. The caller's words follow, in the order given.
std::vector<std::string> ServeArgs(const TempDir& dir, std::vector<std::string> more) {
  std::vector<std::string> args{"--device-dir", dir.File("dev").string(), "--state",
                                dir.File("state").string()};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Waits about 30 seconds at most, 600 rounds of 50 ms. All links must be in the wanted state in
// the same round; with `present` false it waits until the last one is gone.
bool WaitLinks(const std::vector<std::string>& links, bool present) {
  for (int i = 0; i < 600; ++i) {
    bool all = true;
    for (const std::string& link : links) all = all && LinkExists(link) == present;
    if (all) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// Three interfaces are expected, one for each of the two adapters and one wire on chip 1. The
// signal is sent only once all three exist, or a host stopped early would pass with nothing to
// remove. Exit code 0 shows an orderly stop, and the links are looked up after the process has
// ended.
TEST_F(HostInterfaces, EveryStoppingSignalRemovesEveryInterface) {
  for (int signal : {SIGTERM, SIGINT}) {
    TempDir dir;
    const std::string prefix = UniqueName("ns");
    const std::vector<std::string> links{prefix + "0", prefix + "1", prefix + "w"};
    ChildProcess host;
    SpawnOptions options;
    options.err = dir.File("log");
    ASSERT_TRUE(host.Start(KD5510D_PATH,
                           ServeArgs(dir, {"--simulate", "2", "--netdev", "--netdev-name",
                                           prefix + "%u", "--wire", "1:" + links[2]}),
                           options));
    ASSERT_TRUE(WaitLinks(links, true)) << kd5510::testing::ReadBytes(dir.File("log"));
    ASSERT_TRUE(host.Signal(signal));
    EXPECT_EQ(host.Wait(60s), 0) << kd5510::testing::ReadBytes(dir.File("log"));
    for (const std::string& link : links) EXPECT_FALSE(LinkExists(link)) << link << " " << signal;
  }
}

// The taken name belongs to the second adapter or to the wire, so the first adapter's interface
// may exist by the time the start fails, and it must be gone afterwards. The interface that held
// the name has to survive. The exit code is 1 here, while a missing right to make interfaces gives
// 2.
TEST_F(HostInterfaces, AFailedStartLeavesNoInterfaceBehind) {
  struct Case {
    const char* what;
    bool wireTaken;  // else the second adapter's name is taken
  } cases[] = {{"adapter name taken", false}, {"wire name taken", true}};
  for (const Case& c : cases) {
    TempDir dir;
    const std::string prefix = UniqueName("nf");
    const std::string wire = prefix + "w";
    // Made before the host starts and kept until the end of the round, so the name is taken during
    // the whole run.
    DummyLink taken(c.wireTaken ? wire : prefix + "1");
    const ProcessResult run =
        RunProgram(KD5510D_PATH,
                   ServeArgs(dir, {"--simulate", "2", "--netdev", "--netdev-name", prefix + "%u",
                                   "--wire", "1:" + wire}),
                   std::nullopt, 30s);
    EXPECT_EQ(run.code, 1) << c.what << "\n" << run.err;
    EXPECT_NE(run.err.find("exists already"), std::string::npos) << run.err;
    EXPECT_FALSE(LinkExists(prefix + "0")) << c.what;
    EXPECT_TRUE(LinkExists(c.wireTaken ? wire : prefix + "1")) << "the taken name is left alone";
    // In the other case the wire's name is the taken one, and that interface rightly still exists.
    if (!c.wireTaken) {
      EXPECT_FALSE(LinkExists(wire)) << c.what;
    }
  }
}

// A name clash at a replug is milder than one at the start: plugging succeeds, the log tells why
// there is no interface, and the host keeps running.
TEST_F(HostInterfaces, AReplugWhoseNameIsTakenRunsTheAdapterWithoutInterface) {
  HostProcess host;
  const std::string link = UniqueName("nr") + "0";
  HostStart start;
  start.chips = 1;
  // The last character of the name, the chip number 0, is swapped for "%u", so the host's own
  // numbering gives exactly `link` for chip 0.
  start.options = {"--netdev", "--netdev-name", link.substr(0, link.size() - 1) + "%u"};
  ASSERT_TRUE(host.Start(start));
  ASSERT_TRUE(WaitLinks({link}, true));
  ASSERT_TRUE(host.Ctl({"unplug", "0"}));
  // The host's interface must be gone first, because DummyLink takes the same name next.
  ASSERT_TRUE(WaitLinks({link}, false));
  {
    DummyLink taken(link);
    ASSERT_TRUE(host.Ctl({"plug", "0"}));
    EXPECT_NE(host.Log().find("an interface named " + link + " exists already"), std::string::npos)
        << host.Log();
    const ProcessResult list = host.RunCtl({"list"});
    EXPECT_EQ(list.code, 0);
    // The list line ends in a dash where the interface name would stand.
    EXPECT_EQ(list.out.substr(list.out.size() - 3), " -\n") << list.out;
    // Unplugged while the name is still taken, so the plug after this block makes a new adapter,
    // which then finds the name free.
    ASSERT_TRUE(host.Ctl({"unplug", "0"}));
  }
  ASSERT_TRUE(host.Ctl({"plug", "0"}));
  EXPECT_TRUE(WaitLinks({link}, true)) << host.Log();
  EXPECT_EQ(host.Stop(), 0) << host.Log();
}

// An interface deleted from outside (the kernel closes it under the host)
// is listed as gone until the next adapter of its chip brings it back.
TEST_F(HostInterfaces, AnInterfaceDeletedFromOutsideIsListedAsGone) {
  HostProcess host;
  const std::string link = UniqueName("gn") + "0";
  HostStart start;
  start.chips = 1;
  start.options = {"--netdev", "--netdev-name", link.substr(0, link.size() - 1) + "%u"};
  ASSERT_TRUE(host.Start(start));
  ASSERT_TRUE(WaitLinks({link}, true));
  // The leading blank and the newline pin the name to the end of the last line, so a longer name
  // with the same ending does not match.
  const std::string listed = " " + link + "\n";
  ProcessResult list = host.RunCtl({"list"});
  ASSERT_EQ(list.code, 0);
  EXPECT_EQ(list.out.substr(list.out.size() - listed.size()), listed) << list.out;

  const ProcessResult deleted = RunProgram(kIp, {"link", "del", link});
  ASSERT_EQ(deleted.code, 0) << deleted.err;
  const std::string closed = "interface " + link + ": the kernel closed it";
  // The host notices the deletion in its own time, so the log is polled for about 10 seconds.
  // Listing before the line appears could still show the interface as present.
  for (int i = 0; i < 200 && host.Log().find(closed) == std::string::npos; ++i) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_NE(host.Log().find(closed), std::string::npos) << host.Log();
  const std::string gone = " " + link + " (gone)\n";
  list = host.RunCtl({"list"});
  EXPECT_EQ(list.code, 0);
  // The smaller of the two sizes keeps the subtraction from going below zero. Output that is too
  // short then fails the comparison and is printed, where substr would otherwise throw.
  EXPECT_EQ(list.out.substr(list.out.size() - std::min(gone.size(), list.out.size())), gone) << list.out;

  ASSERT_TRUE(host.Ctl({"replug", "0"}));
  ASSERT_TRUE(WaitLinks({link}, true)) << host.Log();
  list = host.RunCtl({"list"});
  EXPECT_EQ(list.out.substr(list.out.size() - std::min(listed.size(), list.out.size())), listed) << list.out;
  EXPECT_EQ(host.Stop(), 0) << host.Log();
}

// The two cases are told apart by how far the process gets: the other user cannot open the TUN
// device, while root without the capability is told that it lacks the right. Standard error is
// compared whole, so one extra line fails the test.
TEST_F(HostInterfaces, WithoutTheRightToMakeInterfacesStartFailsWithOneLine) {
  struct Case {
    const char* what;
    std::vector<const char*> drop;  // setpriv's arguments
    const char* option;
    const char* says;
  } cases[] = {
      {"another user", {"--reuid=65534", "--regid=65534", "--clear-groups"}, "--netdev",
       "kd5510d: --netdev: cannot open /dev/net/tun: Permission denied\n"},
      {"root without CAP_NET_ADMIN", {"--inh-caps=-net_admin", "--bounding-set=-net_admin"},
       "--wire", "kd5510d: --wire: creating network interfaces needs root or CAP_NET_ADMIN\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::vector<std::string> args(c.drop.begin(), c.drop.end());
    // setpriv takes its own options first, then the program to run, then that program's arguments,
    // so the order of these pushes matters.
    args.push_back(HostPath());
    std::vector<std::string> serve{c.option};
    // The wire option needs a chip number after it; --netdev stands alone.
    if (serve[0] == "--wire") serve.push_back("0");
    for (const std::string& word : ServeArgs(dir, serve)) args.push_back(word);
    const ProcessResult run = RunProgram("/usr/bin/setpriv", args);
    EXPECT_EQ(run.code, 2) << c.what << "\n" << run.err;
    EXPECT_EQ(run.err, c.says) << c.what;
    EXPECT_FALSE(std::filesystem::exists(dir.File("state"))) << "nothing made before the check";
  }
}

// Splits at newlines and leaves them out. A newline at the end makes no extra empty line, an empty
// line in the middle is kept, and a last line without a newline still counts.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return lines;
}

// fe80:: with the interface identifier of EUI-64: ff:fe in the middle and
// the universal/local bit flipped.
std::string LinkLocalOf(const uint8_t mac[6]) {
  // For 0A 1B 2C 3D 4E 5F the first byte becomes 08, which gives the groups 81b, 2cff, fe3d and
  // 4e5f. %x drops leading zeros, as Linux does when it prints the address.
  char text[64];
  std::snprintf(text, sizeof text, "fe80::%x:%x:%x:%x", ((mac[0] ^ 0x02) << 8) | mac[1],
                (mac[2] << 8) | 0xFF, 0xFE00 | mac[3], (mac[4] << 8) | mac[5]);
  return text;
}

// Runs in three steps: a first host lets the tool burn the chip and is stopped, the key is edited
// while no host runs, and a second host on the same state shows the result. Stopping in between
// matters, since the new adapter has to start from the edited key and the burned chip.
TEST_F(HostInterfaces, AnAddressTheToolBurnedShowsInLinuxAndItsLinkLocal) {
  HostProcess host;
  // No interface options here: the tool reaches the chip through the device folder, so the first
  // run needs no network interface.
  ASSERT_TRUE(host.Start(1));
  TempDir bench(kd5510::testing::WorkingDirectory::kInside);
  const ProcessResult burn =
      RunProgram(KD5510EFUSE_PATH,
                 {"program", "--mode", "efuse", "--slot", "0", "--device-dir",
                  host.DeviceDir().string(), "--mac", "0A1B2C3D4E5F", "--manu", "ACME", "--pros",
                  "NET", "--vid", "6A5D", "--pid", "5510", "--led", "0102", "--bspi", "0"});
  ASSERT_EQ(burn.code, 0) << burn.out << burn.err;
  ASSERT_EQ(host.Stop(), 0) << host.Log();
  // The address the driver made up for the fresh chip stays in its key
  // and goes before the chip's own; without it the burned one shows.
  const std::filesystem::path key = host.StateDir() / "registry" / "chip00.ini";
  std::string kept;
  for (const std::string& line : Lines(kd5510::testing::ReadBytes(key))) {
    // rfind with position 0 matches only at the start of the line. All other lines are kept in
    // order, each with a newline after it.
    if (line.rfind("NetworkAddress", 0) != 0) kept += line + "\n";
  }
  kd5510::testing::WriteBytes(key, kept);

  const std::string link = UniqueName("nb") + "0";
  HostStart start;
  start.chips = 1;
  start.options = {"--netdev", "--netdev-name", link.substr(0, link.size() - 1) + "%u"};
  ASSERT_TRUE(host.Start(start));
  ASSERT_TRUE(WaitLinks({link}, true)) << host.Log();
  TestNamespace ns("nbn");
  ASSERT_TRUE(ns.Adopt(link));
  EXPECT_EQ(ns.LinkAttribute(link, "address"), "0a:1b:2c:3d:4e:5f");
  // Linux gives an interface its link-local address only once it is up, so this comes before the
  // wait. The address is derived from the MAC, which makes it a second sign that the burned one is
  // in use.
  ASSERT_TRUE(ns.Ip({"link", "set", link, "up"}));
  const uint8_t burned[6] = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
  EXPECT_EQ(ns.WaitLinkLocalAddress(link, kLinkWait), LinkLocalOf(burned));
  EXPECT_EQ(host.Stop(), 0) << host.Log();
}

}  // namespace
}  // namespace netdev_test
