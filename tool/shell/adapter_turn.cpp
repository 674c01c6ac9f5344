/*
 * Gathers the lines and records of one adapter's turn, along one of two paths chosen by
 * RunRecord::Together. One at a time, they go straight into the dialog; together, they wait in the
 * turn until End publishes them under the record's mutex. A turn is fed through Add, Progress and
 * Note, then closed by End, which stamps the times.
 */
#include "tool/shell/adapter_turn.h"

#include "common/device_names.h"
#include "tool/shell/dialog_ids.h"
#include "tool/shell/run_texts.h"

namespace kd5510 {

bool InSlotRange(int slot) { return slot >= 0 && slot < ADAPTER_SLOTS; }

std::string MacBefore(const CKD5510EfuseDlg& dialog, int slot) {
  // The range test comes first, as a target's slot may be NO_ADAPTER, which must not index the
  // table.
  if (!InSlotRange(slot) || !dialog.m_adapters[slot].HasMac()) return {};
  return dialog.m_adapters[slot].GetMacText();
}

std::string AdapterName(int slot, const std::string& macBefore) {
  std::string name = DeviceBaseName(static_cast<unsigned>(slot));
  if (!macBefore.empty()) name += " (" + macBefore + ")";
  return name;
}

std::string DeviceLine(const std::string& name, std::string_view outcome) {
  return RUN_DEVICE_PREFIX + name + std::string(outcome);
}

void RunRecord::Publish(const std::string& lines, std::vector<RunOutcome>& outcomes) {
  // One lock covers the text, the records and the display, so another turn's block cannot land
  // between them.
  std::lock_guard<std::mutex> hold(mutex_);
  dialog_.m_message += CString(lines);
  for (RunOutcome& outcome : outcomes) dialog_.RunOutcomes().push_back(std::move(outcome));
  outcomes.clear();
  dialog_.SetDlgItemText(IDC_MESSAGE, dialog_.m_message);
}

// Takes no lock, unlike Publish, and so relies on a single turn running.
void RunRecord::Show(std::string_view line) {
  dialog_.m_message += CString(std::string(line));
  dialog_.SetDlgItemText(IDC_MESSAGE, dialog_.m_message);
}

void RunRecord::NoteLogLineLost() {
  std::lock_guard<std::mutex> hold(mutex_);
  dialog_.SetLogLineLost(true);
}

// Turns that run together never touch the dialog's records until they end.
AdapterTurn::AdapterTurn(RunRecord& record, const RunTarget& target)
    : record_(record),
      target_(target),
      firstRecord_(record.Together() ? 0 : record.Dialog().RunOutcomes().size()) {}

void AdapterTurn::Add(std::string_view line) {
  if (record_.Together()) {
    lines_ += line;
  } else {
    // Only appended: the control shows it at the next call that sets its text, such as Show.
    Dialog().m_message += CString(std::string(line));
  }
}

void AdapterTurn::Progress(std::string_view line) {
  if (record_.Together()) {
    lines_ += line;
  } else {
    record_.Show(line);
  }
}

void AdapterTurn::Note(RunOutcome outcome) {
  // Strips trailing line ends in either order, so "done\r\n" is kept as "done"; a message of line
  // ends only becomes empty.
  while (!outcome.message.empty() && (outcome.message.back() == '\n' || outcome.message.back() == '\r')) {
    outcome.message.pop_back();
  }
  if (record_.Together()) {
    outcomes_.push_back(std::move(outcome));
  } else {
    Dialog().RunOutcomes().push_back(std::move(outcome));
  }
}

// Reads the same list Note wrote to. The reference holds only until the next Note, which may move
// the records.
RunOutcome& AdapterTurn::Last() { return record_.Together() ? outcomes_.back() : Dialog().RunOutcomes().back(); }

void AdapterTurn::End(RunClock::time_point started, RunClock::time_point ended) {
  if (!record_.Together()) {
    std::vector<RunOutcome>& all = Dialog().RunOutcomes();
    // The size test keeps the skipped addresses off an earlier adapter's record when this turn
    // noted none.
    if (all.size() > firstRecord_ && !skippedInLog_.empty()) all.back().skippedInLog = std::move(skippedInLog_);
    // With firstRecord_ 3 and five records in all, records 3 and 4 are stamped and the earlier
    // ones keep their times.
    for (size_t k = firstRecord_; k < all.size(); ++k) {
      all[k].started = started;
      all[k].ended = ended;
    }
    return;
  }
  if (!outcomes_.empty() && !skippedInLog_.empty()) outcomes_.back().skippedInLog = std::move(skippedInLog_);
  for (RunOutcome& outcome : outcomes_) {
    outcome.started = started;
    outcome.ended = ended;
  }
  // Comes after the stamping, because Publish moves the records out and empties the list.
  record_.Publish(lines_, outcomes_);
  lines_.clear();
}

}  // namespace kd5510
