// The progress bar's text and rate: no rate before one is measured, bytes
// done before the first look not counted.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tool/app/progress_bar.h"

namespace kd5510 {
namespace {

TEST(PhaseRate, OnlyWhatMovedSinceTheFirstLookOverTheTimeSince) {
  struct Case {
    const char* name;
    RateBase base;
    uint64_t done;
    double seconds;
    std::optional<double> kib;
  };
  const Case cases[] = {
      {"the first look itself", {101632, 2.0}, 101632, 2.0, std::nullopt},
      {"no time passed", {0, 2.0}, 4096, 2.0, std::nullopt},
      {"no bytes moved", {8192, 1.0}, 8192, 3.0, std::nullopt},
      {"bytes gone back", {8192, 1.0}, 4096, 3.0, std::nullopt},
      {"from zero", {0, 0.0}, 2048, 1.0, 2.0},
      {"bytes before the first look left out", {101632, 0.5}, 101632 + 10240, 2.5, 5.0},
  };
  for (const Case& c : cases) {
    const std::optional<double> rate = PhaseRate(c.base, c.done, c.seconds);
    ASSERT_EQ(rate.has_value(), c.kib.has_value()) << c.name;
    if (rate) {
      EXPECT_DOUBLE_EQ(*rate, *c.kib) << c.name;
    }
  }
}

TEST(FormatProgressBar, ShowsDoneOfTotalAndTheRateOnlyOnceMeasured) {
  struct Case {
    uint64_t done, total;
    std::optional<double> kib;
    std::string text;
  };
  const Case cases[] = {
      {0, 1052672, std::nullopt, "SPI is programming... [----------] 0/1052672 bytes -- KiB/s"},
      {526336, 1052672, 1767.84, "SPI is programming... [#####-----] 526336/1052672 bytes 1767.8 KiB/s"},
      {1052672, 1052672, 0.04, "SPI is programming... [##########] 1052672/1052672 bytes 0.0 KiB/s"},
      {2000, 1000, std::nullopt, "SPI is programming... [##########] 1000/1000 bytes -- KiB/s"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatProgressBar("SPI is programming...", c.done, c.total, c.kib, 10), c.text);
  }
}

// A line per running adapter, a bar only for a phase that counts bytes, its
// rate in the view's order, and a summary that counts the ones not begun.
TEST(FormatJobLines, OneLinePerRunningAdapterThenTheSummary) {
  JobBoardView view;
  view.running = {{3, "KDUSBNET03 (000000000000)", "SPI is programming...", 500, 1000},
                  {5, "KDUSBNET05 (000000000000)", "Burning the efuse", 0, 0}};
  view.passed = 4;
  view.failed = 1;
  view.chosen = 10;
  EXPECT_EQ(FormatJobLines(view, {2.5, std::nullopt}, 10),
            (std::vector<std::string>{
                "KDUSBNET03 (000000000000)  SPI is programming... [#####-----] 500/1000 bytes 2.5 KiB/s",
                "KDUSBNET05 (000000000000)  Burning the efuse",
                "2 running, 4 passed, 1 failed, 3 waiting (of 10)"}));
  // Nothing running and nothing left: only the summary.
  view.running.clear();
  view.passed = 9;
  EXPECT_EQ(FormatJobLines(view, {}, 10),
            (std::vector<std::string>{"0 running, 9 passed, 1 failed, 0 waiting (of 10)"}));
}

}  // namespace
}  // namespace kd5510
