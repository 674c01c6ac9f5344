/*
 * Polls the dialog while a run goes on and keeps its message lines and the drawn bar from mixing
 * on the terminal. Each turn of Follow waits, prints new text, tests for the end, an interrupt and
 * the deadline, and only then draws. `printed_` records what has gone out, so that Finish and
 * FinishStopped can add just the rest. `barLines_` records how much ClearBar has to remove.
 */
#include "tool/app/run_watch.h"

#include <ostream>

#include "tool/app/console.h"
#include "tool/app/operator_steps.h"
#include "tool/app/progress_bar.h"
#include "tool/shell/dialog_ids.h"

namespace kd5510 {
namespace {

constexpr std::chrono::milliseconds kWatchPeriod{100};
// "Exit" grants a running run one second, then stops it and waits for it.
constexpr std::chrono::seconds kCloseWait{30};
constexpr int kBarWidth = 30;

}  // namespace

RunWatch::RunWatch(OperatorSession& session, const InterruptCatch& interrupt, std::ostream* lines,
                   std::ostream* bar)
    : session_(session), interrupt_(interrupt), lines_(lines), bar_(bar) {}

RunWatch::End RunWatch::Follow(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  mfc::DialogDriver& driver = session_.Driver();
  for (;;) {
    // This wait also paces the loop: it returns early when the run ends, otherwise after one
    // period.
    const bool ended =
        driver.WaitUntil([](const mfc::DialogView& view) { return view.Enabled(IDC_SEARCH); }, kWatchPeriod);
    // Comes before the tests below so that lines which arrived with the end of the run are still
    // shown. A run that has ended counts as Ended even if Ctrl-C was caught in the same period.
    ShowNewLines(MessageText(session_));
    if (ended) {
      ClearBar();
      return End::Ended;
    }
    if (interrupt_.Caught()) return StopAsExit();
    if (std::chrono::steady_clock::now() >= deadline) {
      ClearBar();
      return End::NotEnded;
    }
    DrawBar();
  }
}

RunWatch::End RunWatch::StopAsExit() {
  ClearBar();
  mfc::DialogDriver& driver = session_.Driver();
  if (!driver.Click(IDC_EXIT)) return End::NotEnded;
  // Closing has its own 30 second limit, whatever was left of the one given to Follow.
  const auto deadline = std::chrono::steady_clock::now() + kCloseWait;
  while (!driver.WaitClosed(kWatchPeriod)) {
    if (std::chrono::steady_clock::now() >= deadline) return End::NotEnded;
    // The message is read while the dialog is still open, to catch lines added during the stop.
    ShowNewLines(MessageText(session_));
  }
  return End::Interrupted;
}

void RunWatch::ShowNewLines(const std::string& text) {
  // Only text that goes on from what was printed, and only whole lines.
  if (lines_ == nullptr || text.size() <= printed_.size() || text.compare(0, printed_.size(), printed_) != 0) {
    return;
  }
  const size_t end = text.rfind('\n');
  // `printed_` ends with a line end, so a last line end inside it means only an unfinished line
  // was added. With "A\n" printed, "A\nB" gives end 1 < 2 and waits; "A\nB\n" gives end 3 and
  // prints "B\n".
  if (end == std::string::npos || end < printed_.size()) return;
  const std::string fresh = text.substr(printed_.size(), end + 1 - printed_.size());
  ClearBar();
  *lines_ << fresh;
  lines_->flush();
  printed_ += fresh;
  const std::string_view lines(printed_.data(), printed_.size() - 1);  // without the last line end
  const size_t start = lines.rfind('\n');
  phase_ = std::string(lines.substr(start == std::string_view::npos ? 0 : start + 1));
}

void RunWatch::DrawBar() {
  if (bar_ == nullptr) return;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - watchStart_).count();
  if (jobs_) {
    DrawJobs(seconds);
    return;
  }
  const RunBytes bytes = session_.Dialog().Progress().Get();
  if (bytes.total == 0) {
    ClearBar();
    return;
  }
  // A new phase, or the same phase on the next adapter: the rate counts
  // from the first look at it.
  if (bytes.total != phaseTotal_ || bytes.done < lastDone_ || phase_ != barPhase_) {
    // With the base set to the current sample, PhaseRate finds no progress yet and the bar starts
    // at "--".
    phaseTotal_ = bytes.total;
    barPhase_ = phase_;
    rateBase_ = RateBase{bytes.done, seconds};
  }
  // Kept on every draw, since a falling count is what reveals a new phase with the same total and
  // the same line.
  lastDone_ = bytes.done;
  *bar_ << '\r' << FormatProgressBar(phase_, bytes.done, bytes.total, PhaseRate(rateBase_, bytes.done, seconds),
                                     kBarWidth)
        << "\033[K";
  bar_->flush();
  barLines_ = 1;
}

void RunWatch::DrawJobs(double seconds) {
  const JobBoardView view = session_.Dialog().Jobs().Get();
  std::vector<std::optional<double>> rates;
  // Replaces `jobRates_` below, so slots that no longer run are dropped and one that comes back
  // starts with a new base.
  std::map<int, JobRate> seen;
  for (const JobRow& row : view.running) {
    JobRate rate = jobRates_.count(row.slot) != 0 ? jobRates_[row.slot] : JobRate{};
    // A new phase on the adapter: its rate counts from the first look at it.
    if (row.phase != rate.phase || row.total != rate.total || row.done < rate.lastDone) {
      rate = JobRate{row.phase, row.total, row.done, RateBase{row.done, seconds}};
    }
    rate.lastDone = row.done;
    rates.push_back(PhaseRate(rate.base, row.done, seconds));
    seen[row.slot] = rate;
  }
  jobRates_ = std::move(seen);
  const std::vector<std::string> lines = FormatJobLines(view, rates, kBarWidth);
  ClearBar();
  // No line end follows the last line: the cursor stays on it, and ClearBar counts on that when it
  // moves up, by 2 for 3 lines.
  for (size_t k = 0; k < lines.size(); ++k) *bar_ << (k == 0 ? "" : "\n") << lines[k] << "\033[K";
  bar_->flush();
  barLines_ = lines.size();
}

void RunWatch::ClearBar() {
  // A nonzero count also means `bar_` is not null, since only the drawing code sets it, after
  // DrawBar's null test.
  if (barLines_ == 0) return;
  if (barLines_ == 1) {
    *bar_ << "\r\033[K";
  } else {
    // Back to the first of the lines, then everything below goes.
    *bar_ << "\r\033[" << (barLines_ - 1) << "A\033[J";
  }
  bar_->flush();
  barLines_ = 0;
}

std::string RunWatch::FinishStopped(std::ostream* out) {
  // Starts from what was printed, so the returned text is complete even when `out` is null and
  // nothing is written here.
  std::string text = printed_;
  for (const RunOutcome& served : session_.Dialog().LastRunOutcomes()) {
    if (served.message.empty()) continue;
    const std::string line = served.message + "\n";
    if (printed_.find(line) != std::string::npos) continue;
    text += line;
    if (out != nullptr) *out << line;
  }
  if (out != nullptr) out->flush();
  return text;
}

void RunWatch::Finish(std::ostream& out, const std::string& text) {
  // If nothing was printed, the empty prefix matches and the whole text goes out.
  if (text.compare(0, printed_.size(), printed_) == 0) {
    PrintEndingLine(out, std::string_view(text).substr(printed_.size()));
  } else {
    PrintEndingLine(out, text);
  }
}

}  // namespace kd5510
