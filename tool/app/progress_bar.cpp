/*
 * Turns byte counts and job snapshots into text without keeping any state. The caller holds the
 * RateBase, passes it to PhaseRate, and hands the result to FormatProgressBar or, one per row, to
 * FormatJobLines. A missing rate stays an empty optional the whole way and is printed as "--".
 */
#include "tool/app/progress_bar.h"

#include <algorithm>
#include <cstdio>

namespace kd5510 {

namespace {
constexpr double kKibibyte = 1024.0;
}

std::optional<double> PhaseRate(const RateBase& base, uint64_t done, double seconds) {
  const double elapsed = seconds - base.seconds;
  // The counts are unsigned, so a `done` below the base must be turned away before the
  // subtraction, which would wrap. From 1024 bytes at 2 s to 3072 bytes at 4 s the result is 2048
  // / 2 / 1024 = 1.0 KiB/s.
  if (elapsed <= 0 || done <= base.done) return std::nullopt;
  return static_cast<double>(done - base.done) / elapsed / kKibibyte;
}

std::string FormatProgressBar(std::string_view phase, uint64_t done, uint64_t total,
                              std::optional<double> kibPerSecond, int width) {
  const uint64_t shown = std::min(done, total);
  // Rounds down, so the last mark appears only when `shown` reaches `total`: 50 of 200 bytes at
  // width 30 gives 1500 / 200 = 7 marks.
  const auto filled = total == 0 ? 0 : static_cast<int>(shown * static_cast<uint64_t>(width) / total);
  char tail[96];
  if (kibPerSecond) {
    std::snprintf(tail, sizeof tail, "] %llu/%llu bytes %.1f KiB/s", static_cast<unsigned long long>(shown),
                  static_cast<unsigned long long>(total), *kibPerSecond);
  } else {
    std::snprintf(tail, sizeof tail, "] %llu/%llu bytes -- KiB/s", static_cast<unsigned long long>(shown),
                  static_cast<unsigned long long>(total));
  }
  return std::string(phase) + " [" + std::string(static_cast<size_t>(filled), '#') +
         std::string(static_cast<size_t>(width - filled), '-') + tail;
}

std::vector<std::string> FormatJobLines(const JobBoardView& view, const std::vector<std::optional<double>>& rates,
                                        int width) {
  std::vector<std::string> lines;
  for (size_t k = 0; k < view.running.size(); ++k) {
    const JobRow& row = view.running[k];
    std::string phase = row.name + "  " + row.phase;
    if (row.total == 0) {
      lines.push_back(std::move(phase));
      continue;
    }
    // A row beyond the end of `rates` is drawn without a rate.
    const std::optional<double> rate = k < rates.size() ? rates[k] : std::nullopt;
    lines.push_back(FormatProgressBar(phase, row.done, row.total, rate, width));
  }
  const size_t ended = view.passed + view.failed + view.running.size();
  // Unsigned again, hence the comparison first: 10 chosen with 3 passed, 1 failed and 2 running
  // leaves 4 waiting.
  const size_t waiting = view.chosen > ended ? view.chosen - ended : 0;
  lines.push_back(std::to_string(view.running.size()) + " running, " + std::to_string(view.passed) + " passed, " +
                  std::to_string(view.failed) + " failed, " + std::to_string(waiting) + " waiting (of " +
                  std::to_string(view.chosen) + ")");
  return lines;
}

}  // namespace kd5510
