/*
 * Rations log lines by counting the events between them: Note passes or holds an event, and
 * TakeDue releases the held count once the period has run out.
 */
#include "platform/ndis/burst_limiter.h"

#include <utility>

namespace kd5510::ndis {

BurstLimiter::BurstLimiter(Now now, Clock::duration period) : now_(std::move(now)), period_(period) {}

uint64_t BurstLimiter::Note() {
  const Clock::time_point now = now_();
  if (lastLine_ && now - *lastLine_ < period_) {
    // With a one-second period, events at 0, 0.3 and 0.6 s return 1, 0 and 0; TakeDue at 1 s
    // returns 2.
    ++held_;
    return 0;
  }
  const uint64_t count = held_ + 1;
  held_ = 0;
  lastLine_ = now;
  return count;
}

uint64_t BurstLimiter::TakeDue() {
  if (held_ == 0) return 0;
  const Clock::time_point now = now_();
  // A nonzero held_ implies that Note has set lastLine_, so it can be dereferenced.
  if (now - *lastLine_ < period_) return 0;
  const uint64_t count = held_;
  held_ = 0;
  lastLine_ = now;
  return count;
}

std::optional<BurstLimiter::Clock::duration> BurstLimiter::DueIn() const {
  if (held_ == 0) return std::nullopt;
  const Clock::duration left = *lastLine_ + period_ - now_();
  return left < Clock::duration::zero() ? Clock::duration::zero() : left;
}

}  // namespace kd5510::ndis
