// Measured and baseline in turns: rounds of each alternate, so a machine
// busy with something else weighs on both alike, and the median round of
// each counts.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace kd5510::bench {

struct RoundMedians {
  double baseline = 0;  // nanoseconds per call, median round
  double measured = 0;
};

inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// `rounds` rounds of `calls` calls of each; a call returns false to stop
// the measurement (the medians are then 0).
template <typename Baseline, typename Measured>
RoundMedians AlternateRounds(int rounds, int calls, Baseline baseline, Measured measured) {
  using Clock = std::chrono::steady_clock;
  auto round = [calls](auto& call) {
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < calls; ++i) {
      if (!call()) return -1.0;
    }
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / calls;
  };
  std::vector<double> baselines;
  std::vector<double> measureds;
  for (int r = 0; r < rounds; ++r) {
    baselines.push_back(round(baseline));
    measureds.push_back(round(measured));
    if (baselines.back() < 0 || measureds.back() < 0) return {};
  }
  return {Median(baselines), Median(measureds)};
}

}  // namespace kd5510::bench
