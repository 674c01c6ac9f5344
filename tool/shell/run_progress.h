// How far the phase a run is in has got, in bytes: written by the run's
// thread, read by whoever shows it (the command line's progress bar). The
// message text says which phase it is.
#pragma once

#include <cstdint>
#include <mutex>

namespace kd5510 {

struct RunBytes {
  uint64_t done = 0;
  uint64_t total = 0;  // 0: no phase that counts bytes
};

class RunProgress {
 public:
  void Set(uint64_t done, uint64_t total) {
    std::lock_guard<std::mutex> hold(mutex_);
    bytes_ = RunBytes{done, total};
  }
  void Clear() { Set(0, 0); }
  RunBytes Get() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return bytes_;
  }

 private:
  mutable std::mutex mutex_;
  RunBytes bytes_;
};

}  // namespace kd5510
