// kd5510d under the service: its stderr is the journal's stream, named by
// $JOURNAL_STREAM, and each log line then carries its syslog priority.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "host/log/host_log.h"
#include "host/log/journal_stream.h"
#include "tests/support/process/files.h"
#include "tests/support/process/temp_dir.h"

namespace {

using kd5510::host::IsJournalStream;
using kd5510::host::Severity;
using kd5510::host::SyslogPriority;
using kd5510::testing::TempDir;

// Checks how the log recognises the journal and marks its lines for it. StreamName builds a
// "device:inode" name from fstat, the form $JOURNAL_STREAM has, so a plain file can play the
// journal's part. The other tests map severity and text to a priority number, then capture real
// log output. That last one swaps the process's own stderr and changes the global log level and
// prefix setting, so it has to restore all three for the tests that follow.
std::string StreamName(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return "";
  return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

TEST(JournalStreamTest, OnlyTheStreamTheVariableNames) {
  TempDir dir;
  const int stream = open((dir.Path() / "stream").c_str(), O_CREAT | O_RDWR, 0600);
  // Both files lie in one directory and are open together, so their device numbers agree and only
  // the inode tells them apart.
  const int other = open((dir.Path() / "other").c_str(), O_CREAT | O_RDWR, 0600);
  ASSERT_GE(stream, 0);
  ASSERT_GE(other, 0);
  const std::string name = StreamName(stream);
  EXPECT_TRUE(IsJournalStream(name.c_str(), stream));
  EXPECT_FALSE(IsJournalStream(name.c_str(), other));  // stderr sent elsewhere
  // A null pointer stands for an unset variable; the others are empty, lack the colon, are not
  // numbers or have a field too many.
  for (const char* bad : {static_cast<const char*>(nullptr), "", "12", "x:y", "1:2:3"}) {
    EXPECT_FALSE(IsJournalStream(bad, stream)) << (bad ? bad : "(unset)");
  }
  // The right numbers followed by a stray character must not match, which a parser that stops at
  // the first non-digit would miss.
  EXPECT_FALSE(IsJournalStream((name + "x").c_str(), stream));
  close(stream);
  close(other);
}

TEST(JournalStreamTest, LevelsBecomeSyslogPriorities) {
  // Severity decides first. A leading "warning:" only moves an Error from 3 to 4, while an Event
  // with the same start stays at 6.
  struct Case {
    Severity severity;
    const char* text;
    int priority;
  } cases[] = {
      {Severity::Error, "cannot create /run/kd5510: Permission denied", 3},
      {Severity::Error, "warning: no usable USB bus on this machine", 4},
      {Severity::Event, "serving 1 adapter", 6},
      {Severity::Event, "warning: in an event's text means nothing", 6},
      {Severity::Debug, "addr:1f0, length:200", 7},
  };
  for (const Case& c : cases) EXPECT_EQ(SyslogPriority(c.severity, c.text), c.priority) << c.text;
}

// The lines as the log writes them with prefixes on, then off again.
TEST(JournalStreamTest, EachLineStartsWithItsPriorityWhileOn) {
  TempDir dir;
  const std::string path = (dir.Path() / "stderr").string();
  // Empties the buffer while descriptor 2 is still the old stderr, so earlier text stays out of
  // the captured file.
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  const int file = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  ASSERT_GE(saved, 0);
  ASSERT_GE(file, 0);
  ASSERT_EQ(dup2(file, STDERR_FILENO), STDERR_FILENO);
  // Descriptor 2 now keeps the file open by itself.
  close(file);

  // Verbose lets the Debug line below through to the file.
  kd5510::host::SetLogLevel(kd5510::host::LogLevel::Verbose);
  kd5510::host::SetJournalPrefixes(true);
  kd5510::host::HostError("cannot start");
  kd5510::host::HostError("warning: only %u control devices", 16u);
  kd5510::host::ChipLog(1, "link up");
  kd5510::host::LogLine(Severity::Debug, "driver", "addr:1f0");
  kd5510::host::SetJournalPrefixes(false);
  kd5510::host::HostLog("plain again");
  kd5510::host::SetLogLevel(kd5510::host::LogLevel::Normal);

  // Must come before the dup2, or lines still buffered would go to the restored stderr and be
  // missing from the file.
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  EXPECT_EQ(kd5510::testing::ReadBytes(path),
            "<3>kd5510d: cannot start\n"
            "<4>kd5510d: warning: only 16 control devices\n"
            "<6>chip01: link up\n"
            "<7>driver: addr:1f0\n"
            "kd5510d: plain again\n");
}

}  // namespace
