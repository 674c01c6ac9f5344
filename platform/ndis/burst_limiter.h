// At most one log line per period for events that may come in bursts (a
// client hammering a socket it is refused at): the first event of a quiet
// spell is written at once, later ones are counted, and the next line says
// how many it stands for. Pure: the clock is given, so a test need not
// sleep. Not thread-safe: each accept loop keeps its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace kd5510::ndis {

class BurstLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  explicit BurstLimiter(Now now = Clock::now, Clock::duration period = std::chrono::seconds(1));

  // One event. Returns how many events a line written now stands for (this
  // one and those held back since the last line), or 0: held back.
  uint64_t Note();
  // Held-back events whose period is over: their count, and a line is due
  // for them now; 0 while none is due.
  uint64_t TakeDue();
  // How long until held-back events are due; nothing when none are held.
  std::optional<Clock::duration> DueIn() const;

 private:
  Now now_;
  Clock::duration period_;
  std::optional<Clock::time_point> lastLine_;
  uint64_t held_ = 0;
};

}  // namespace kd5510::ndis
