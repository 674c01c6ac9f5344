// Follows a run that "Program" started until it ends: the whole lines the
// message area gains go to stdout as the dialog shows them, and, on a
// terminal, a bar on stderr shows the bytes of the SPI phase going by.
// Ctrl-C stops the run the way the dialog's "Exit" does.
#pragma once

#include <chrono>
#include <iosfwd>
#include <map>
#include <string>

#include "tool/app/interrupt_catch.h"
#include "tool/app/operator_session.h"
#include "tool/app/progress_bar.h"

namespace kd5510 {

class RunWatch {
 public:
  // `lines`: where the message lines go as they come (null: kept for the
  // end); `bar`: where the progress bar is drawn (null: none).
  RunWatch(OperatorSession& session, const InterruptCatch& interrupt, std::ostream* lines, std::ostream* bar);

  // The run serves several adapters at once: instead of the one bar, a line
  // per running adapter and a summary line.
  void ShowJobs() { jobs_ = true; }

  enum class End { Ended, Interrupted, NotEnded };
  // Until "Search" comes back (the dialog has seen the run end) or `limit`
  // has passed. On Ctrl-C: "Exit" is clicked, and the watch lasts until the
  // dialog, having stopped the run, has closed.
  End Follow(std::chrono::milliseconds limit);

  // Prints on `out` what of `text` (the whole message) was not printed yet,
  // with the last line ended on a terminal. Text that does not continue what
  // was printed is printed whole.
  void Finish(std::ostream& out, const std::string& text);
  // After an interrupted run, whose message the closing dialog no longer
  // holds: the line of each adapter the run recorded that was not printed
  // yet. Returns the text of all the lines the run printed or recorded.
  std::string FinishStopped(std::ostream* out);

 private:
  void ShowNewLines(const std::string& text);
  void DrawBar();
  void DrawJobs(double seconds);
  void ClearBar();
  End StopAsExit();

  OperatorSession& session_;
  const InterruptCatch& interrupt_;
  std::ostream* lines_;
  std::ostream* bar_;
  std::string printed_;
  std::string phase_;  // the last line shown: the phase the bytes belong to
  size_t barLines_ = 0;  // lines of the bar or the job lines on the screen now
  bool jobs_ = false;
  // The phase the bar counts: its line, its total, where its rate counts from.
  std::string barPhase_;
  uint64_t phaseTotal_ = 0;
  uint64_t lastDone_ = 0;
  RateBase rateBase_;
  // Each running adapter's phase as the job lines count it.
  struct JobRate {
    std::string phase;
    uint64_t total = 0;
    uint64_t lastDone = 0;
    RateBase base;
  };
  std::map<int, JobRate> jobRates_;
  const std::chrono::steady_clock::time_point watchStart_ = std::chrono::steady_clock::now();
};


}  // namespace kd5510
