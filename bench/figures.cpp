/*
 * Collects the figures of a bench run in one list and prints them as Markdown rows, and keeps a
 * second list of actions for the end of the run. Both lists are function-local statics behind one
 * mutex. Figures are stored raw; ratio and verdict are worked out only in PrintTable, so a figure
 * can still be replaced until then.
 */
#include "bench/figures.h"

#include <cstdio>
#include <mutex>
#include <vector>

namespace kd5510::bench {

namespace {

// The mutex is not recursive: code that holds it must not call Record, Measured, AtEnd or
// PrintTable.
std::mutex& Lock() {
  static std::mutex lock;
  return lock;
}

std::vector<Figure>& Figures() {
  static std::vector<Figure> figures;
  return figures;
}

// Three significant digits, without exponent for the sizes we meet.
std::string Number(double value) {
  char text[64];
  if (value >= 100000) {
    std::snprintf(text, sizeof text, "%.0f", value);
  } else if (value >= 100) {
    std::snprintf(text, sizeof text, "%.1f", value);
  } else if (value >= 1) {
    std::snprintf(text, sizeof text, "%.2f", value);
  } else {
    std::snprintf(text, sizeof text, "%.3f", value);
  }
  return text;
}

std::string GoalText(const Figure& f) {
  if (!f.goalText.empty()) return f.goalText;
  switch (f.goal) {
    case Goal::AtMost:
      return "at most " + Number(f.limit) + "x";
    case Goal::AtLeast:
      return "at least " + Number(f.limit) + "x";
    case Goal::Stated:
      break;
  }
  return "stated";
}

bool Holds(const Figure& f) {
  // Without a baseline there is nothing to divide by, so the bench's own verdict stands. Otherwise
  // 30 against 10 gives ratio 3, which holds for "at most 4".
  if (f.baseline <= 0) return f.holds;
  const double ratio = f.measured / f.baseline;
  switch (f.goal) {
    case Goal::AtMost:
      return ratio <= f.limit;
    case Goal::AtLeast:
      return ratio >= f.limit;
    case Goal::Stated:
      break;
  }
  return f.holds;
}

}  // namespace

// Takes no lock itself; AtEnd and RunEndActions hold Lock() around each use.
std::vector<std::function<void()>>& EndActions() {
  static std::vector<std::function<void()>> actions;
  return actions;
}

void AtEnd(std::function<void()> action) {
  std::lock_guard<std::mutex> lock(Lock());
  EndActions().push_back(std::move(action));
}

void RunEndActions() {
  std::vector<std::function<void()>> actions;
  {
    std::lock_guard<std::mutex> lock(Lock());
    // Emptying the list under the lock and running the actions after its release lets an action
    // call Record or AtEnd without deadlock. An action added meanwhile waits for the next call.
    actions.swap(EndActions());
  }
  for (auto it = actions.rbegin(); it != actions.rend(); ++it) (*it)();
}

void Record(const Figure& figure) {
  std::lock_guard<std::mutex> lock(Lock());
  for (Figure& f : Figures()) {
    if (f.name == figure.name) {
      // Overwriting in place keeps the row's position in the table.
      f = figure;
      return;
    }
  }
  Figures().push_back(figure);
}

bool Measured(const std::string& name, double* value) {
  std::lock_guard<std::mutex> lock(Lock());
  for (const Figure& f : Figures()) {
    if (f.name == name) {
      *value = f.measured;
      return true;
    }
  }
  // `*value` is left untouched here.
  return false;
}

void PrintTable() {
  std::lock_guard<std::mutex> lock(Lock());
  if (Figures().empty()) return;
  std::printf("| Figure | Measured | Baseline (same run) | Ratio | Goal | Holds | Memory, CPU |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  for (const Figure& f : Figures()) {
    if (!f.listed) continue;
    const std::string measured = Number(f.measured) + " " + f.unit;
    std::string baseline = "-";
    std::string ratio = "-";
    if (f.baseline > 0) {
      baseline = Number(f.baseline) + " " + f.unit + " (" + f.baselineName + ")";
      ratio = Number(f.measured / f.baseline) + "x";
    } else if (!f.baselineName.empty()) {
      baseline = f.baselineName;
    }
    // A Stated figure gets a verdict only if it brings its own goal text; otherwise the column
    // shows "-".
    const bool judged = f.goal != Goal::Stated || !f.goalText.empty();
    const char* holds = !judged ? "-" : (Holds(f) ? "yes" : "NO");
    std::printf("| %s | %s | %s | %s | %s | %s | %s |\n", f.name.c_str(), measured.c_str(),
                baseline.c_str(), ratio.c_str(), GoalText(f).c_str(), holds,
                f.memory.empty() ? "-" : f.memory.c_str());
  }
  std::fflush(stdout);
}

}  // namespace kd5510::bench
