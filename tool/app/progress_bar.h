// The progress bar's text and its rate: pure, so the watch that draws it
// and the tests share them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tool/shell/job_board.h"

namespace kd5510 {

// Where a phase's bytes stood when the watch first saw them.
struct RateBase {
  uint64_t done = 0;
  double seconds = 0;  // on any clock the later samples share
};

// KiB/s between `base` and a later sample; none until time has passed and
// bytes have moved since, so a first look never shows a rate it did not
// measure. Bytes done before the base are not counted: the watch may first
// look well into a phase.
std::optional<double> PhaseRate(const RateBase& base, uint64_t done, double seconds);

// `phase [####------] done/total bytes R KiB/s`, the rate as "--" while
// there is none. `width` marks in the bar; done past total fills it.
std::string FormatProgressBar(std::string_view phase, uint64_t done, uint64_t total,
                              std::optional<double> kibPerSecond, int width);

// The lines of a run that serves several adapters at once: one per running
// adapter, `name  phase`, with the bar of FormatProgressBar when its phase
// counts bytes (`rates` holds each row's rate, in the view's order), then
// `R running, P passed, F failed, W waiting (of C)`.
std::vector<std::string> FormatJobLines(const JobBoardView& view, const std::vector<std::optional<double>>& rates,
                                        int width);

}  // namespace kd5510
