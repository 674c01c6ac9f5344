// The adapters a run serving several at once is working on, each with its
// phase and bytes, and how many have ended: written by the run's jobs,
// read by whoever shows the run (the command line's progress lines).
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace kd5510 {

struct JobRow {
  int slot = 0;
  std::string name;   // the adapter as the list showed it
  std::string phase;  // the line of the phase it is in
  uint64_t done = 0;
  uint64_t total = 0;  // 0: a phase that counts no bytes
};

struct JobBoardView {
  std::vector<JobRow> running;  // in the order they began
  size_t passed = 0;
  size_t failed = 0;  // also refused, busy, half-burned and stopped
  size_t chosen = 0;  // how many the run was given
};

class JobBoard {
 public:
  void Reset(size_t chosen) {
    std::lock_guard<std::mutex> hold(mutex_);
    view_ = JobBoardView{};
    view_.chosen = chosen;
  }
  void Begin(int slot, std::string name, std::string phase) {
    std::lock_guard<std::mutex> hold(mutex_);
    view_.running.push_back(JobRow{slot, std::move(name), std::move(phase), 0, 0});
  }
  void Phase(int slot, std::string phase) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (JobRow* row = Find(slot)) {
      row->phase = std::move(phase);
      row->done = row->total = 0;
    }
  }
  void Bytes(int slot, uint64_t done, uint64_t total) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (JobRow* row = Find(slot)) {
      row->done = done;
      row->total = total;
    }
  }
  void End(int slot, bool passed) {
    std::lock_guard<std::mutex> hold(mutex_);
    for (auto it = view_.running.begin(); it != view_.running.end(); ++it) {
      if (it->slot != slot) continue;
      view_.running.erase(it);
      break;
    }
    ++(passed ? view_.passed : view_.failed);
  }
  JobBoardView Get() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return view_;
  }

 private:
  JobRow* Find(int slot) {
    for (JobRow& row : view_.running) {
      if (row.slot == slot) return &row;
    }
    return nullptr;
  }

  mutable std::mutex mutex_;
  JobBoardView view_;
};

}  // namespace kd5510
