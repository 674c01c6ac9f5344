/*
 * Four threads append numbered lines to one log.txt, then the file is cut at each CR LF and every
 * piece is looked up in the set of lines the threads were given. A missing line is allowed; a
 * partial, foreign or repeated one fails the test.
 */
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process/files.h"
#include "tests/support/process/temp_dir.h"
#include "tool/shell/log_file.h"

namespace kd5510 {
namespace {

// Writers that meet at the file never interleave or overwrite: every line in
// the file is one whole line that some writer wrote, once.
TEST(LogConcurrency, RacingWritersLeaveOnlyWholeLines) {
  testing::TempDir dir{testing::WorkingDirectory::kInside};
  // The time is fixed at 0, so FormatLogLine with 0 rebuilds the same bytes below.
  auto clock = [] { return int64_t{0}; };
  constexpr int THREADS = 4;
  constexpr int LINES = 150;
  std::vector<std::thread> writers;
  for (int t = 0; t < THREADS; ++t) {
    writers.emplace_back([t, &clock] {
      for (int i = 0; i < LINES; ++i) {
        WriteLog("T" + std::to_string(t) + "L" + std::to_string(i), i % 2, clock);
      }
    });
  }
  // The threads use clock by reference, so they must end before it does.
  for (std::thread& writer : writers) writer.join();

  std::set<std::string> expected;
  for (int t = 0; t < THREADS; ++t) {
    for (int i = 0; i < LINES; ++i) {
      expected.insert(FormatLogLine("T" + std::to_string(t) + "L" + std::to_string(i), i % 2, 0));
    }
  }
  std::string content = testing::ReadBytes(dir.File("log.txt"));
  std::set<std::string> seen;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find("\r\n", start);
    ASSERT_NE(end, std::string::npos) << "unterminated tail: " << content.substr(start);
    std::string line = content.substr(start, end + 2 - start);
    EXPECT_TRUE(expected.count(line)) << "not a written line: " << line;
    EXPECT_TRUE(seen.insert(line).second) << "line twice: " << line;
    start = end + 2;
  }
  // Not all 600 lines need be there, as a writer that finds the file held drops its line.
  EXPECT_FALSE(seen.empty());
}

}  // namespace
}  // namespace kd5510
