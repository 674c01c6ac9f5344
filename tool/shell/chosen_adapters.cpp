#include "tool/shell/chosen_adapters.h"

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include "common/device_names.h"
#include "tool/shell/run_texts.h"

namespace kd5510 {
namespace {

// One adapter's turn, its records stamped with when the turn began and when
// its verdict was in.
Outcome Serve(RunRecord& record, const ProgramTarget& program, const RunTarget& target) {
  AdapterTurn turn(record, target);
  const RunClock::time_point started = RunClock::now();
  const Outcome outcome = program(turn);
  turn.End(started, RunClock::now());
  return outcome;
}

// The device-list position showing `slot` now; 0 when none does.
int PositionOf(const CKD5510EfuseDlg& dialog, int slot) {
  for (int position = 1; position < dialog.m_deviceList.GetCount(); ++position) {
    if (dialog.SlotOfListEntry(position) == slot) return position;
  }
  return 0;
}

// The named slots in the command's order, each at its list position.
std::vector<RunTarget> NamedTargets(const CKD5510EfuseDlg& dialog) {
  std::vector<RunTarget> targets;
  for (const int slot : dialog.RunSlots()) {
    const int position = PositionOf(dialog, slot);
    targets.push_back(RunTarget{position == 0 ? NO_ADAPTER : slot, true, position, targets.size()});
  }
  return targets;
}

// Up to `jobs` threads take the targets in order, each the next one left,
// until a failure or a stop ends the taking. The first `jobs` targets start
// together, each handed to its thread before any runs: one that fails at
// once cannot keep the others from starting, however late their threads
// get going.
Outcome ServeTogether(RunRecord& record, const ProgramTarget& program, const std::vector<RunTarget>& targets,
                      const std::string& phase) {
  CKD5510EfuseDlg& dialog = record.Dialog();
  dialog.Jobs().Reset(targets.size());
  const size_t count = std::min<size_t>(static_cast<size_t>(dialog.RunJobs()), targets.size());
  std::mutex mutex;
  size_t next = count;
  bool failed = false;
  bool stopped = false;
  const auto work = [&](size_t first) {
    for (bool taken = true;; taken = false) {
      RunTarget target{};
      {
        // A target handed out is served even after a stop: its turn sees
        // the stop and ends, which the adapters after it wait for.
        std::lock_guard<std::mutex> hold(mutex);
        if (taken) {
          target = targets[first];
        } else {
          if (failed || stopped || next == targets.size() || dialog.RunStop().Requested()) return;
          target = targets[next++];
        }
      }
      const std::string name = target.position > 0 ? AdapterName(target.slot, MacBefore(dialog, target.slot)) : "-";
      dialog.Jobs().Begin(target.slot, name, phase);
      const Outcome outcome = Serve(record, program, target);
      dialog.Jobs().End(target.slot, outcome == Outcome::Succeeded || outcome == Outcome::Skipped);
      std::lock_guard<std::mutex> hold(mutex);
      if (outcome == Outcome::Failed) failed = true;
      if (outcome == Outcome::Stopped) stopped = true;
    }
  };
  std::vector<std::thread> jobs;
  for (size_t k = 1; k < count; ++k) jobs.emplace_back(work, k);
  if (count > 0) work(0);
  for (std::thread& job : jobs) job.join();
  if (stopped || dialog.RunStop().Requested()) return Outcome::Stopped;
  return failed ? Outcome::Failed : Outcome::Succeeded;
}

}  // namespace

bool RunsTogether(const CKD5510EfuseDlg& dialog) {
  return dialog.RunJobs() > 1 && dialog.GetSelectedAdapter() == ALL_ADAPTERS;
}

Outcome ForEachChosenAdapter(RunRecord& record, const ProgramTarget& program, const std::string& phase) {
  CKD5510EfuseDlg& dialog = record.Dialog();
  const int selected = dialog.GetSelectedAdapter();
  if (selected == NO_ADAPTER) {
    dialog.m_message = RUN_NO_DEVICE;
    return Outcome::Failed;
  }
  if (selected != ALL_ADAPTERS) {
    const Outcome outcome = Serve(record, program, RunTarget{selected, false, 0, 0});
    return outcome == Outcome::Skipped ? Outcome::Succeeded : outcome;
  }
  if (record.Together()) {
    std::vector<RunTarget> targets = NamedTargets(dialog);
    if (dialog.RunSlots().empty()) {
      for (int position = 1; position < dialog.m_deviceList.GetCount(); ++position) {
        targets.push_back(RunTarget{dialog.SlotOfListEntry(position), true, position, targets.size()});
      }
    }
    return ServeTogether(record, program, targets, phase);
  }
  if (!dialog.RunSlots().empty()) {
    for (const RunTarget& target : NamedTargets(dialog)) {
      const Outcome outcome = Serve(record, program, target);
      if (outcome == Outcome::Failed || outcome == Outcome::Stopped) return outcome;
    }
    return Outcome::Succeeded;
  }
  // The count is read again after each adapter, as the list may change.
  for (int position = 1; position < dialog.m_deviceList.GetCount(); ++position) {
    const Outcome outcome =
        Serve(record, program, RunTarget{dialog.SlotOfListEntry(position), true, position,
                                         static_cast<size_t>(position - 1)});
    if (outcome == Outcome::Failed || outcome == Outcome::Stopped) return outcome;
  }
  return Outcome::Succeeded;
}

}  // namespace kd5510
