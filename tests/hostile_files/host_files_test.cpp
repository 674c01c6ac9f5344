// Hostile files where kd5510d keeps its own: a chip's efuse and flash, its
// registry key, the capture file and the locks of both directories, each a
// directory, a FIFO, a symlink loop, binary junk, a 5 MB line, unreadable
// and read-only. No case hangs or crashes: a file the host cannot start
// with stops it (exit 1) with a message naming the file and leaves nothing
// behind; a registry key the adapter cannot use fails its Initialize, named
// in the log, and the host serves on; the rest serve. (A state file the
// chip writes through to must be writable: read-only stops the start.)
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "driver/miniport/miniport.h"
#include "platform/ndis/installation_defaults.h"
#include "tests/hostile_files/hostile_file.h"
#include "tests/support/process/child_process.h"
#include "tests/support/process/files.h"
#include "tests/support/process/temp_dir.h"

namespace {

using hostile_files::Kind;
using kd5510::testing::ChildProcess;

constexpr uid_t kNobody = 65534;
constexpr auto kBound = std::chrono::seconds(30);

uid_t Runner() { return geteuid() == 0 ? kNobody : geteuid(); }

enum class Outcome {
  Refused,       // exit 1 at start, the file named
  ServesNaming,  // serves; the log names the file
  Serves,        // serves
};

struct FileCase {
  const char* name;          // for the trace and the log
  const char* where;         // "state", "dev" or "capture"
  const char* path;          // under it
  std::string valid;         // what a sound one holds
  Outcome byKind[7];         // in the order of hostile_files::kKinds
  bool hostMayRewrite;       // serving, the host writes or removes the file
};

class HostFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() == 0 && access("/usr/bin/setpriv", X_OK) != 0) {
      GTEST_SKIP() << "needs setpriv (util-linux) to run the host as another user";
    }
    ASSERT_EQ(chmod(base_.Path().c_str(), 0711), 0);
  }

  std::filesystem::path Fresh(const std::string& name) {
    const std::filesystem::path dir = base_.File(name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    EXPECT_EQ(chmod(dir.c_str(), 0700), 0);
    EXPECT_EQ(chown(dir.c_str(), Runner(), Runner()), 0);
    return dir;
  }

  // Starts the host; its exit code once it stops by itself, or 0 after a
  // SIGTERM once it served (-1 for a crash or a hang). `log` gets stderr.
  int RunHost(const std::vector<std::string>& args, bool* served, std::string* log) {
    std::vector<std::string> all = args;
    std::string program = KD5510D_PATH;
    if (geteuid() == 0) {
      const std::string id = std::to_string(kNobody);
      all.insert(all.begin(), {"--reuid=" + id, "--regid=" + id, "--clear-groups", program});
      program = "/usr/bin/setpriv";
    }
    kd5510::testing::SpawnOptions options;
    options.err = base_.File("host.err");
    ChildProcess host;
    if (!host.Start(program, all, options)) return -1;
    *served = false;
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (host.Running() && std::chrono::steady_clock::now() < deadline) {
      if (kd5510::testing::ReadBytes(options.err).find("kd5510d: serving") != std::string::npos) {
        *served = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (*served) host.Signal(SIGTERM);
    const int code = host.Wait(kBound);
    *log = kd5510::testing::ReadBytes(options.err);
    return code;
  }

  kd5510::testing::TempDir base_;
};

TEST_F(HostFiles, EachFileTheHostKeeps) {
  using O = Outcome;
  const std::string efuse(192, '\xFF');
  const std::string flash(1u << 20, '\xFF');
  const std::string key = kd5510::ndis::InstallationDefaultsText(DriverInstallationDefaults());
  // Directory, FIFO, loop, junk, 5 MB line, unreadable, read-only.
  const FileCase cases[] = {
      {"chip00.efuse", "state", "chip00.efuse", efuse,
       {O::Refused, O::Refused, O::Refused, O::Refused, O::Refused, O::Refused, O::Refused}, false},
      {"chip00.flash", "state", "chip00.flash", flash,
       {O::Refused, O::Refused, O::Refused, O::Refused, O::Refused, O::Refused, O::Refused}, false},
      {"chip00.ini", "state", "registry/chip00.ini", key,
       {O::ServesNaming, O::ServesNaming, O::ServesNaming, O::ServesNaming, O::ServesNaming,
        O::ServesNaming, O::Serves},
       true},
      {"usb.pcap", "capture", "usb.pcap", "",
       {O::Refused, O::Refused, O::Refused, O::Serves, O::Serves, O::Refused, O::Refused}, true},
      {"kd5510d.lock", "dev", "kd5510d.lock", "",
       {O::Refused, O::Refused, O::Refused, O::Serves, O::Serves, O::Refused, O::Refused}, true},
      {"kd5510d.lock", "state", "kd5510d.lock", "",
       {O::Refused, O::Refused, O::Refused, O::Serves, O::Serves, O::Refused, O::Refused}, true},
  };
  for (const FileCase& c : cases) {
    for (size_t k = 0; k < std::size(hostile_files::kKinds); ++k) {
      const Kind kind = hostile_files::kKinds[k];
      const Outcome expected = c.byKind[k];
      SCOPED_TRACE(::testing::Message() << c.where << "/" << c.path << " "
                                        << hostile_files::KindName(kind));
      const std::filesystem::path dev = Fresh("dev");
      const std::filesystem::path state = Fresh("state");
      const std::filesystem::path capture = Fresh("capture");
      const std::filesystem::path registry = state / "registry";
      std::filesystem::create_directory(registry);
      ASSERT_EQ(chown(registry.c_str(), Runner(), Runner()), 0);
      const std::filesystem::path home =
          std::string(c.where) == "dev" ? dev : std::string(c.where) == "state" ? state : capture;
      const std::filesystem::path path = home / c.path;
      ASSERT_TRUE(hostile_files::MakeHostile(kind, path, c.valid, Runner()));
      const std::string before = hostile_files::Fingerprint(path);

      std::vector<std::string> args = {"--simulate", "1", "--device-dir", dev.string(), "--state",
                                       state.string()};
      if (std::string(c.where) == "capture") args.insert(args.end(), {"--capture", path.string()});
      bool served = false;
      std::string log;
      const int code = RunHost(args, &served, &log);
      ASSERT_GE(code, 0) << "crashed or hung\n" << log;

      if (expected == Outcome::Refused) {
        EXPECT_FALSE(served) << log;
        EXPECT_EQ(code, 1) << log;
        EXPECT_NE(log.find(c.name), std::string::npos) << log;
        EXPECT_EQ(hostile_files::Fingerprint(path), before);
        // Nothing left behind: no socket, no lock but the hostile file.
        std::set<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(dev)) {
          left.insert(entry.path().filename());
        }
        EXPECT_TRUE(left.empty() || (left.size() == 1 && home == dev)) << *left.begin();
      } else {
        EXPECT_TRUE(served) << log;
        EXPECT_EQ(code, 0) << "a clean stop\n" << log;
        if (expected == Outcome::ServesNaming) {
          EXPECT_NE(log.find(c.name), std::string::npos) << log;
        }
        // A key overwritten with junk gets its defaults back: the adapter starts.
        if (kind == Kind::BinaryJunk && std::string(c.name) == "chip00.ini") {
          EXPECT_EQ(log.find("Initialize failed"), std::string::npos) << log;
        }
        if (!c.hostMayRewrite) {
          EXPECT_EQ(hostile_files::Fingerprint(path), before);
        }
      }
    }
  }
}

}  // namespace
