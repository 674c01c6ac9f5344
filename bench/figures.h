// The figures a bench run measures, each beside the baseline it is judged
// against, and the one table they are printed in.
#pragma once

#include <functional>
#include <string>

namespace kd5510::bench {

enum class Goal {
  AtMost,   // ratio measured / baseline at most `limit`
  AtLeast,  // ratio measured / baseline at least `limit`
  Stated,   // no goal: the figure is stated
};

struct Figure {
  std::string name;      // what was measured, as the table's first column
  double measured = 0;   // in `unit`
  double baseline = 0;   // in `unit`; 0 when there is none
  std::string unit;      // "ns/frame", "us/request", "frames/s", ...
  std::string baselineName;  // what the baseline is
  Goal goal = Goal::Stated;
  double limit = 0;
  bool holds = true;     // for Stated figures: whatever the bench judged (e.g. no growth)
  std::string goalText;  // overrides the goal column when set
  std::string memory;    // memory and CPU figures beside the time
  bool listed = true;    // false: a baseline other figures read, not a row
};

// Records a figure; a later one of the same name replaces it (a benchmark
// may run its body more than once while Google Benchmark settles on the
// iteration count: the last run counts).
void Record(const Figure& figure);
// A recorded figure's measured value; false when none was recorded.
bool Measured(const std::string& name, double* value);

// Runs `action` when the run ends, before the table is printed (shared
// rigs go down then, in the reverse order of their registration).
void AtEnd(std::function<void()> action);
void RunEndActions();

// Prints every listed figure in the order first recorded, as a Markdown table.
void PrintTable();

}  // namespace kd5510::bench
