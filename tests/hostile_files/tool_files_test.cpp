// Hostile files where kd5510efuse keeps its own (MPConf.ini and its lock,
// log.txt, KD5510.ISO), for each command that touches them: a directory, a
// FIFO, a symlink loop, binary junk, a 5 MB line, an unreadable and a
// read-only file. No case hangs or crashes; one the command cannot use is
// refused before anything runs, with a message naming the file, and leaves
// the working directory and the chip as they were.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "tests/hostile_files/hostile_file.h"
#include "tests/support/host/host_process.h"
#include "tests/support/process/files.h"
#include "tests/support/process/run_program.h"
#include "tests/support/process/temp_dir.h"

namespace {

using hostile_files::Kind;
using kd5510::testing::HostProcess;
using kd5510::testing::ProcessResult;

constexpr uid_t kNobody = 65534;
constexpr auto kBound = std::chrono::seconds(30);

const std::vector<std::string> kProgramEfuse = {
    "program", "--mode", "efuse", "--all", "--mac", "0A1B2C3D4E01", "--manu", "ACME", "--pros",
    "NET", "--vid", "6A5D", "--pid", "5510", "--led", "0102", "--bspi", "0"};

const std::string kValidSettings =
    "[CFG]\r\nmac=0A1B2C3D4E01\r\nmanu=ACME\r\npros=NET\r\nvid=6A5D\r\npid=5510\r\nled=0102\r\n"
    "bspi=0\r\nbmpspi=0\r\n";

struct Cell {
  const char* file;
  std::vector<std::string> args;
  bool writesFile;     // the command writes this file when it runs
  std::string valid;   // what a sound one holds
  bool runsOnAdapter;  // the command changes the chip when it runs
};

// Runs as nobody when the test is root, so that an unreadable file is.
uid_t Runner() { return geteuid() == 0 ? kNobody : geteuid(); }

class ToolFiles : public ::testing::Test {
 protected:
  void StartHost() {
    host_ = std::make_unique<HostProcess>();
    kd5510::testing::HostStart start;
    if (geteuid() == 0) start.user = kNobody;
    ASSERT_TRUE(host_->Start(start)) << host_->Log();
  }

  void SetUp() override {
    if (geteuid() == 0 && access("/usr/bin/setpriv", X_OK) != 0) {
      GTEST_SKIP() << "needs setpriv (util-linux) to run the tool as another user";
    }
    ASSERT_EQ(chmod(base_.Path().c_str(), 0711), 0);
  }

  // A fresh working directory owned by the runner.
  std::filesystem::path FreshWork() {
    const std::filesystem::path work = base_.File("w");
    std::filesystem::remove_all(work);
    std::filesystem::create_directory(work);
    EXPECT_EQ(chown(work.c_str(), Runner(), Runner()), 0);
    return work;
  }

  ProcessResult RunTool(const std::filesystem::path& work, const std::vector<std::string>& args) {
    std::vector<std::string> all = {"--chdir=" + work.string(), KD5510EFUSE_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::string program = "/usr/bin/env";
    if (geteuid() == 0) {
      const std::string id = std::to_string(kNobody);
      all.insert(all.begin(), {"--reuid=" + id, "--regid=" + id, "--clear-groups", program});
      program = "/usr/bin/setpriv";
    }
    return kd5510::testing::RunProgram(
        program, all,
        kd5510::testing::EnvironmentWith({"KD5510_DEVICE_DIR=" + host_->DeviceDir().string()},
                                         "KD5510_"),
        kBound);
  }

  std::map<std::string, std::string> Prints(const std::filesystem::path& work) {
    std::map<std::string, std::string> prints;
    for (const auto& entry : std::filesystem::directory_iterator(work)) {
      prints[entry.path().filename()] = hostile_files::Fingerprint(entry.path());
    }
    prints["chip efuse"] = hostile_files::Fingerprint(host_->StateDir() / "chip00.efuse");
    prints["chip flash"] = hostile_files::Fingerprint(host_->StateDir() / "chip00.flash");
    return prints;
  }

  kd5510::testing::TempDir base_;
  std::unique_ptr<HostProcess> host_;
};

TEST_F(ToolFiles, EachFileOfEachCommand) {
  const Cell cells[] = {
      {"MPConf.ini", {"search"}, false, kValidSettings, false},
      {"MPConf.ini", {"save", "--mac", "0A1B2C3D4E05"}, true, kValidSettings, false},
      {"MPConf.ini", kProgramEfuse, true, kValidSettings, true},
      {"MPConf.ini.lock", {"save", "--mac", "0A1B2C3D4E05"}, true, "", false},
      {"log.txt", kProgramEfuse, true, "2026-01-01 00:00:00   0A1B2C3D4E00  SUCCESS\r\n", true},
      {"KD5510.ISO", {"program", "--mode", "spi", "--all"}, false, std::string(300, 'Z'), true},
  };
  StartHost();
  for (const Cell& cell : cells) {
    for (const Kind kind : hostile_files::kKinds) {
      // A 5 MB image is an image, written and compared in full (seconds of
      // flash traffic), and fails on a 1 MiB chip by its verdict; the sizes
      // the tool refuses up front have their own tests.
      if (kind == Kind::LongLine && std::string(cell.file) == "KD5510.ISO") continue;
      SCOPED_TRACE(::testing::Message() << cell.args[0] << " with " << cell.file << " "
                                        << hostile_files::KindName(kind));
      // A command that may change the chip gets a fresh one.
      if (cell.runsOnAdapter) StartHost();
      const std::filesystem::path work = FreshWork();
      const std::filesystem::path path = work / cell.file;
      ASSERT_TRUE(hostile_files::MakeHostile(kind, path, cell.valid, Runner()));
      const auto before = Prints(work);

      const ProcessResult result = RunTool(work, cell.args);
      ASSERT_GE(result.code, 0) << "ended by a signal or killed at the bound";
      ASSERT_LE(result.code, 2);

      const bool notAFile =
          kind == Kind::Directory || kind == Kind::Fifo || kind == Kind::SymlinkLoop;
      // The SPI run opens its image for writing too, unshared.
      const bool opensForWriting = cell.writesFile || std::string(cell.file) == "KD5510.ISO";
      const bool mustRefuse =
          notAFile || kind == Kind::Unreadable || (kind == Kind::ReadOnly && opensForWriting);
      if (mustRefuse) {
        EXPECT_EQ(result.code, 2) << result.out << result.err;
        EXPECT_NE(result.err.find(cell.file), std::string::npos) << result.err;
      }
      if (result.code == 2) {
        EXPECT_EQ(Prints(work), before) << "a refused command changed something";
      } else if (!cell.writesFile) {
        EXPECT_EQ(hostile_files::Fingerprint(path), before.at(cell.file));
      }
      if (result.code != 0) {
        // A run's verdict is on stdout, a refusal on stderr.
        EXPECT_FALSE(result.err.empty() && result.out.empty()) << "failed without a word";
      }
    }
  }
}

}  // namespace
