// Measured and baseline in turns: rounds of each alternate, and the best
// round of each counts. On a machine busy with other work a round can take
// many times its quiet length; the best rounds are the ones least touched
// by it, and alternating gives both sides the same chances.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace kd5510::bench {

struct RoundBest {
  double baseline = 0;  // nanoseconds per call, best round
  double measured = 0;
};

inline double Best(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

// `rounds` rounds of `calls` calls of each; a call returns false to stop
// the measurement (the medians are then 0).
template <typename Baseline, typename Measured>
RoundBest AlternateRounds(int rounds, int calls, Baseline baseline, Measured measured) {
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
  return {Best(baselines), Best(measureds)};
}

}  // namespace kd5510::bench
