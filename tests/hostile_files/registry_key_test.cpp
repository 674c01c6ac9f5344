// A damaged registry key (emptied, cut short, overwritten with junk, a
// value emptied) gets every installation default it lacks back, as a fresh
// adapter's key holds them; what is still there is kept, and the log names
// the file and each keyword restored.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/debug.h"
#include "driver/miniport/miniport.h"
#include "platform/ndis/installation_defaults.h"
#include "platform/ndis/registry_file.h"
#include "tests/hostile_files/hostile_file.h"
#include "tests/support/process/files.h"
#include "tests/support/process/temp_dir.h"

namespace {

// The kernel debug output of the test, kept.
class DebugLines {
 public:
  // Swaps in a sink that appends to text_ under the mutex, and keeps the sink it replaced. The
  // lambda holds `this`, so the object has to outlive its time as the sink. Messages are joined
  // with nothing between them.
  DebugLines() {
    previous_ = kd5510::kernel::SetDebugSink([this](ULONG, std::string_view message) {
      std::lock_guard<std::mutex> lock(mutex_);
      text_ += message;
    });
  }
  // Puts the earlier sink back, so nested instances must end in reverse order of creation. While
  // an inner one lives, the outer one gets nothing.
  ~DebugLines() { kd5510::kernel::SetDebugSink(std::move(previous_)); }
  std::string Text() {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }

 private:
  kd5510::kernel::DebugSink previous_;
  std::mutex mutex_;
  std::string text_;
};

// An empty `kept` skips the check for surviving text: an emptied or overwritten key has none.
struct DamageCase {
  const char* name;
  std::string contents;
  std::vector<std::string> restored;  // keywords the log must name
  std::string kept;                   // text that must still be there
};

TEST(RegistryKey, DamagedKeyGetsItsDefaultsBackAndSaysWhich) {
  const std::vector<std::string> all = {"TCPChecksumOffloadIPv4", "UDPChecksumOffloadIPv4",
                                        "TCPChecksumOffloadIPv6", "UDPChecksumOffloadIPv6",
                                        "IPChecksumOffloadIPv4",  "ConnectionType",
                                        "FlowControl",            "WakeOnMagicPacket",
                                        "WolLinkSpeed"};
  // The cut-short text still holds the first two keywords whole. The third breaks off inside its
  // name and counts as missing, so 7 of the 9 must be restored.
  const std::vector<std::string> allButTwo(all.begin() + 2, all.end());
  std::string emptied = kd5510::ndis::InstallationDefaultsText(DriverInstallationDefaults());
  // 13 is the length of "FlowControl=3", so only the value goes and the keyword with its "="
  // stays. This relies on the default being 3: otherwise find gives npos and replace throws.
  emptied.replace(emptied.find("FlowControl=3"), 13, "FlowControl=");
  const DamageCase cases[] = {
      {"empty", "", all, ""},
      {"cut short",
       "[Parameters]\nTCPChecksumOffloadIPv4=2\nUDPChecksumOffloadIPv4=3\nTCPChecksumOff",
       allButTwo, "TCPChecksumOffloadIPv4=2"},
      {"junk", hostile_files::Junk(512), all, ""},
      {"a value emptied", emptied, {"FlowControl"}, "WolLinkSpeed=0"},
  };
  kd5510::testing::TempDir dir;
  const std::string path = kd5510::ndis::RegistryFilePath(dir.Path().string(), 0);
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(kd5510::ndis::EnsureRegistryKey(path, DriverInstallationDefaults()), NDIS_STATUS_SUCCESS);
    kd5510::testing::WriteBytes(path, c.contents);
    // Installed after the key is set up and damaged, so the text holds only what the restore
    // reports.
    DebugLines log;
    ASSERT_EQ(kd5510::ndis::RestoreMissingDefaults(path, DriverInstallationDefaults()), NDIS_STATUS_SUCCESS);

    const std::string after = kd5510::testing::ReadBytes(path);
    for (const kd5510::ndis::InstallationDefault& entry : DriverInstallationDefaults()) {
      // Presence and content are checked apart, because a keyword can stand there with nothing
      // after its "=", as the last case writes it.
      std::string value;
      EXPECT_TRUE(kd5510::ndis::FindRegistryValue(after, entry.Keyword, &value)) << entry.Keyword;
      EXPECT_FALSE(value.empty()) << entry.Keyword;
    }
    if (!c.kept.empty()) {
      EXPECT_NE(after.find(c.kept), std::string::npos) << after;
    }
    for (const std::string& keyword : c.restored) {
      EXPECT_NE(log.Text().find(path + ": " + keyword + " is"), std::string::npos)
          << keyword << "\n" << log.Text();
    }
    // A second look finds nothing to restore.
    DebugLines again;
    ASSERT_EQ(kd5510::ndis::RestoreMissingDefaults(path, DriverInstallationDefaults()), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(again.Text(), "");
    // Restoring is idempotent: a complete key is neither reported nor rewritten with other bytes.
    EXPECT_EQ(kd5510::testing::ReadBytes(path), after);
  }
}

TEST(RegistryKey, KeyThatIsNoFileIsNamedAndRefused) {
  kd5510::testing::TempDir dir;
  const std::string path = kd5510::ndis::RegistryFilePath(dir.Path().string(), 0);
  // MakeHostile creates no parent directory, so the key is laid down first to have its directory
  // in place.
  ASSERT_EQ(kd5510::ndis::EnsureRegistryKey(path, DriverInstallationDefaults()), NDIS_STATUS_SUCCESS);
  for (const hostile_files::Kind kind :
       {hostile_files::Kind::Directory, hostile_files::Kind::Fifo, hostile_files::Kind::SymlinkLoop,
        hostile_files::Kind::LongLine}) {
    SCOPED_TRACE(hostile_files::KindName(kind));
    // MakeHostile removes what the previous round left, so the kinds can share one path. These
    // four ignore the `valid` text, hence the empty string.
    ASSERT_TRUE(hostile_files::MakeHostile(kind, path, "", geteuid()));
    DebugLines log;
    std::string contents;
    // A plain blocking open of a FIFO for reading waits for a writer, so getting a status back at
    // all matters here too.
    EXPECT_EQ(kd5510::ndis::ReadRegistryFile(path, &contents), NDIS_STATUS_FAILURE);
    EXPECT_EQ(kd5510::ndis::RestoreMissingDefaults(path, DriverInstallationDefaults()), NDIS_STATUS_FAILURE);
    EXPECT_NE(log.Text().find("registry key " + path), std::string::npos) << log.Text();
  }
}

}  // namespace
