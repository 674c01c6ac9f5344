/*
 * Checks the text of log lines and what WriteLog does to log.txt in the working directory. The
 * fixture gives each test its own directory and a fixed time zone, and a fixed clock is passed in,
 * so results can be compared byte for byte. The later tests put the file in awkward states, such
 * as held open or unable to grow, and check that it holds whole lines or is left as it was.
 */
#include "tool/shell/log_file.h"

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <ctime>

#include <sys/resource.h>

#include "platform/win32/win32.h"
#include "tests/support/process/files.h"
#include "tests/support/process/temp_dir.h"

namespace kd5510 {
namespace {

using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

constexpr int64_t JUNE_5_2014_090307_UTC = 1401958987;

// WriteLog asks a function for the time, so passing this one fixes the timestamp.
int64_t FixedClock() { return JUNE_5_2014_090307_UTC; }

class Log : public ::testing::Test {
 protected:
  Log() { UseTimeZone("UTC0"); }
  ~Log() override { UseTimeZone(nullptr); }

  static void UseTimeZone(const char* zone) {
    if (zone) {
      setenv("TZ", zone, 1);
    } else {
      unsetenv("TZ");
    }
    // Makes the C library take up the changed TZ; otherwise a conversion could still use the
    // earlier zone.
    tzset();
  }

  std::string LogBytes() const { return ReadBytes(dir.File("log.txt")); }

  TempDir dir{testing::WorkingDirectory::kInside};
};

TEST_F(Log, LinesHaveTheExactFormat) {
  struct Case {
    const char* text;
    int success;
    const char* line;
  } cases[] = {
      {"001122334455", 1, "2014-06-05 09:03:07   001122334455  SUCCESS\r\n"},
      {"001122334455", 0, "2014-06-05 09:03:07   001122334455  fail\r\n"},
      {"00E04C000001", 7, "2014-06-05 09:03:07   00E04C000001  SUCCESS\r\n"},  // any nonzero
      {"", 1, "2014-06-05 09:03:07     SUCCESS\r\n"},
      {"", 0, "2014-06-05 09:03:07     fail\r\n"},
  };
  // The cases share one file, so the final check also shows that lines follow each other in call
  // order.
  std::string expected;
  for (const Case& c : cases) {
    EXPECT_EQ(FormatLogLine(c.text, c.success, JUNE_5_2014_090307_UTC), c.line);
    WriteLog(c.text, c.success, FixedClock);
    expected += c.line;
  }
  EXPECT_EQ(LogBytes(), expected);
}

TEST_F(Log, TimestampIsLocalTime) {
  // POSIX offsets count hours west of UTC, so -2 turns 09:03:07 into 11:03:07.
  UseTimeZone("UTC-2");  // two hours east of UTC
  EXPECT_EQ(FormatLogTimestamp(JUNE_5_2014_090307_UTC), "2014-06-05 11:03:07   ");
  EXPECT_EQ(FormatLogTimestamp(0), "1970-01-01 02:00:00   ");
}

TEST_F(Log, TimeThatCannotBeConvertedLeavesTheLineWithoutTimestamp) {
  // This many seconds gives a year too large for the int in struct tm, so the conversion fails,
  // yet the record is still written.
  WriteLog("001122334455", 1, [] { return int64_t{INT64_MAX}; });
  EXPECT_EQ(LogBytes(), "001122334455  SUCCESS\r\n");
}

TEST_F(Log, FirstLineCreatesTheFileAndLaterLinesAppend) {
  EXPECT_FALSE(std::filesystem::exists(dir.File("log.txt")));
  WriteLog("000000000001", 1, FixedClock);
  WriteLog("000000000001", 1, FixedClock);  // same second, same timestamp
  EXPECT_EQ(LogBytes(),
            "2014-06-05 09:03:07   000000000001  SUCCESS\r\n"
            "2014-06-05 09:03:07   000000000001  SUCCESS\r\n");
}

// A last line without its end is ended first, so no line is glued onto it.
TEST_F(Log, ExistingContentIsNeverTruncated) {
  const struct {
    const char* before;
    const char* after;
  } cases[] = {
      {"earlier record without line end", "earlier record without line end\r\n"},
      {"ended with LF\n", "ended with LF\n"},
      {"ended with a lone CR\r", "ended with a lone CR\r\r\n"},
  };
  // LF alone counts as a line end but CR alone does not, so the third case gains a full CR LF
  // after its CR.
  for (const auto& c : cases) {
    WriteBytes(dir.File("log.txt"), c.before);
    WriteLog("AABBCCDDEEFF", 0, FixedClock);
    EXPECT_EQ(LogBytes(), std::string(c.after) + "2014-06-05 09:03:07   AABBCCDDEEFF  fail\r\n");
  }
}

TEST_F(Log, LineIsDroppedWhileAnotherWriterHoldsTheFile) {
  WriteLog("000000000001", 1, FixedClock);
  const std::string before = LogBytes();
  // Even a holder that shares reading and writing keeps the new line out.
  for (DWORD share : {DWORD{0}, DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE}}) {
    HANDLE holder = CreateFileA(".\\log.txt", GENERIC_READ | GENERIC_WRITE, share, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    WriteLog("000000000002", 1, FixedClock);
    EXPECT_EQ(LogBytes(), before);
    ASSERT_TRUE(CloseHandle(holder));
  }
  // The dropped lines are not kept for later: only this one appears once the file is free.
  WriteLog("000000000003", 1, FixedClock);
  EXPECT_EQ(LogBytes(), before + "2014-06-05 09:03:07   000000000003  SUCCESS\r\n");
}

TEST_F(Log, AWriteThatFailsPartWayLeavesNoPartialLine) {
  const std::string earlier = "2014-06-05 09:03:07   000000000001  SUCCESS\r\n";
  WriteBytes(dir.File("log.txt"), earlier);
  // Let only a few more bytes fit, so the write stops inside the line.
  rlimit previous{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
  // Writing past the limit raises SIGXFSZ, which by default ends the process; when ignored, the
  // write fails with an error instead.
  auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = previous;
  // The earlier line has 45 bytes, so the limit is 55 and only 10 bytes of the next 45-byte line
  // fit. The hard limit stays as it was, so the soft one can be raised again.
  small.rlim_cur = earlier.size() + 10;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  WriteLog("000000000002", 1, FixedClock);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &previous), 0);
  std::signal(SIGXFSZ, previousHandler);

  // The bytes that did fit have been taken out again.
  EXPECT_EQ(LogBytes(), earlier);
  WriteLog("000000000003", 1, FixedClock);
  EXPECT_EQ(LogBytes(), earlier + "2014-06-05 09:03:07   000000000003  SUCCESS\r\n");
}

TEST_F(Log, EachWorkingDirectoryHasItsOwnLog) {
  WriteLog("000000000001", 1, FixedClock);
  {
    TempDir other{testing::WorkingDirectory::kInside};
    WriteLog("000000000002", 0, FixedClock);
    EXPECT_EQ(ReadBytes(other.File("log.txt")), "2014-06-05 09:03:07   000000000002  fail\r\n");
  }
  EXPECT_EQ(LogBytes(), "2014-06-05 09:03:07   000000000001  SUCCESS\r\n");
}

TEST_F(Log, SystemClockIsTheCurrentTime) {
  int64_t before = static_cast<int64_t>(std::time(nullptr));
  int64_t now = SystemClockSeconds();
  EXPECT_GE(now, before);
  // Five seconds leave room for a slow machine between the two readings.
  EXPECT_LE(now, before + 5);
}

}  // namespace
}  // namespace kd5510
