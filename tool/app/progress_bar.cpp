#include "tool/app/progress_bar.h"

#include <algorithm>
#include <cstdio>

namespace kd5510 {

namespace {
constexpr double kKibibyte = 1024.0;
}

std::optional<double> PhaseRate(const RateBase& base, uint64_t done, double seconds) {
  const double elapsed = seconds - base.seconds;
  if (elapsed <= 0 || done <= base.done) return std::nullopt;
  return static_cast<double>(done - base.done) / elapsed / kKibibyte;
}

std::string FormatProgressBar(std::string_view phase, uint64_t done, uint64_t total,
                              std::optional<double> kibPerSecond, int width) {
  const uint64_t shown = std::min(done, total);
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

}  // namespace kd5510
