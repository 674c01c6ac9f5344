// One adapter's turn in a programming run: the lines it adds to the message
// text and the records of what became of it. A run that serves one adapter
// after another writes them straight into the dialog, as its turns come; a
// run that serves several at once keeps each turn's lines together and hands
// them to the dialog whole when the turn ends, so lines never interleave.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tool/shell/efuse_dlg.h"
#include "tool/shell/run_outcome.h"

namespace kd5510 {

// A Skipped adapter is left alone and the run goes on.
enum class Outcome { Succeeded, Failed, Stopped, Skipped };

// One adapter of a run.
struct RunTarget {
  int slot;           // NO_ADAPTER when its entry resolved to none
  bool batch;         // chosen through "Select All": every line names the adapter
  int position;       // its device-list position, in a batch
  size_t ticket = 0;  // its place in the run's order
};

bool InSlotRange(int slot);
// The MAC the search read from the adapter, empty when it read none.
std::string MacBefore(const CKD5510EfuseDlg& dialog, int slot);
// The adapter as the operator finds it: its device name and the MAC the
// list shows for it.
std::string AdapterName(int slot, const std::string& macBefore);
// "Dev:", the adapter's name, the outcome.
std::string DeviceLine(const std::string& name, std::string_view outcome);

// The run's message text and records, shared by its turns.
class RunRecord {
 public:
  // `together`: several turns at once; each turn's lines wait for its end.
  RunRecord(CKD5510EfuseDlg& dialog, bool together) : dialog_(dialog), together_(together) {}
  bool Together() const { return together_; }
  CKD5510EfuseDlg& Dialog() { return dialog_; }

  // Adds a turn's lines and records in one piece and shows the message text.
  void Publish(const std::string& lines, std::vector<RunOutcome>& outcomes);
  // A line shown at once (one turn at a time only).
  void Show(std::string_view line);
  // A log line that could not be written: the run's end reports it.
  void NoteLogLineLost();

 private:
  CKD5510EfuseDlg& dialog_;
  const bool together_;
  std::mutex mutex_;
};

class AdapterTurn {
 public:
  AdapterTurn(RunRecord& record, const RunTarget& target);
  CKD5510EfuseDlg& Dialog() { return record_.Dialog(); }
  RunRecord& Record() { return record_; }
  const RunTarget& Target() const { return target_; }

  // A line of the message text.
  void Add(std::string_view line);
  // A progress line: shown as it comes when turns run one at a time.
  void Progress(std::string_view line);
  // What became of the adapter (its message without the line end).
  void Note(RunOutcome outcome);
  // The last record noted in this turn; call only after Note.
  RunOutcome& Last();
  // The addresses log.txt held that the counter passed on the way to this
  // adapter's; they go with its last record.
  std::vector<std::string>& SkippedInLog() { return skippedInLog_; }
  // Stamps every record of the turn with when it began and ended, and,
  // when turns run together, hands its lines and records to the dialog.
  void End(RunClock::time_point started, RunClock::time_point ended);

 private:
  RunRecord& record_;
  const RunTarget target_;
  size_t firstRecord_ = 0;  // one at a time: the dialog's record where this turn's begin
  std::string lines_;
  std::vector<RunOutcome> outcomes_;
  std::vector<std::string> skippedInLog_;
};

}  // namespace kd5510
