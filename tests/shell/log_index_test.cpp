#include "tool/shell/log_index.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "tests/support/process/files.h"
#include "tests/support/process/temp_dir.h"

namespace kd5510 {
namespace {

using testing::TempDir;
using testing::WriteBytes;

class LogIndexTest : public ::testing::Test {
 protected:
  TempDir dir{testing::WorkingDirectory::kInside};
};

// Every SUCCESS record counts however its line ends: a last line without
// its end, a lone CR, and records glued onto one line by an earlier writer.
TEST_F(LogIndexTest, EverySuccessRecordCountsHoweverItEnds) {
  WriteBytes(dir.File("log.txt"),
             "2014-06-05 09:03:07   0A1B2C3D4E01  SUCCESS\r\n"
             "2014-06-05 09:03:08   0A1B2C3D4E02  fail\r\n"
             "0a1b2c3d4e03  SUCCESS\r\n"  // no timestamp
             "2014-06-05 09:03:09   0A1B2C3D4E06  SUCCESS\r"
             "2014-06-05 09:03:09   0A1B2C3D4E07  SUCCESS2014-06-05 09:03:10   0A1B2C3D4E08  SUCCESS\r\n"
             "2014-06-05 09:03:09   0A1B2C3D4E09  fail2014-06-05 09:03:10   0A1B2C3D4E0A  SUCCESS\r\n"
             "2014-06-05 09:03:09   0A1B2C3D4E04  SUCCESS");  // cut off: no line end
  LogIndex index;
  index.Load();
  for (const char* burned : {"0A1B2C3D4E01", "0a1b2c3d4e01", "0A1B2C3D4E03", "0A1B2C3D4E04", "0A1B2C3D4E06",
                             "0A1B2C3D4E07", "0A1B2C3D4E08", "0A1B2C3D4E0A"}) {
    EXPECT_TRUE(index.Holds(burned)) << burned;
  }
  EXPECT_FALSE(index.Holds("0A1B2C3D4E02"));
  EXPECT_FALSE(index.Holds("0A1B2C3D4E09"));
  EXPECT_EQ(index.Size(), 7u);
  index.Add("0A1B2C3D4E05");
  EXPECT_TRUE(index.Holds("0A1B2C3D4E05"));
}

TEST_F(LogIndexTest, AMissingLogIsEmpty) {
  LogIndex index;
  index.Load();
  EXPECT_EQ(index.Size(), 0u);
}

// A factory's record of a million boards is read once per run, in well under
// the time of one adapter's programming.
TEST_F(LogIndexTest, AMillionLinesAreIndexedInOnePass) {
  constexpr unsigned kLines = 1000000;
  std::string log;
  log.reserve(kLines * 44);
  char line[64];
  for (unsigned i = 0; i < kLines; ++i) {
    std::snprintf(line, sizeof line, "2014-06-05 09:03:07   0A1B%08X  %s\r\n", i, i % 10 == 3 ? "fail" : "SUCCESS");
    log += line;
  }
  WriteBytes(dir.File("log.txt"), log);
  const auto start = std::chrono::steady_clock::now();
  LogIndex index;
  index.Load();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(index.Size(), kLines - kLines / 10);
  EXPECT_TRUE(index.Holds("0A1B000F423E"));   // the last line
  EXPECT_FALSE(index.Holds("0A1B000F4239"));  // a fail line
  std::printf("indexed %u lines in %lld ms\n", kLines,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  EXPECT_LT(took, std::chrono::seconds(20));  // generous for sanitizer builds
}

}  // namespace
}  // namespace kd5510
