/*
 * Turns refusals into log lines through one BurstLimiter, whose counts decide whether a line is
 * written and what it says. A refusal is either logged at once, together with those held back
 * before it, or only counted, to be written later by FlushDue when the wait given by PollTimeoutMs
 * is over.
 */
#include "platform/ndis/refusal_log.h"

#include <utility>

#include "platform/ndis/endpoint_access.h"

namespace kd5510::ndis {

RefusalLog::RefusalLog(std::string what, BurstLimiter limiter)
    : what_(std::move(what)), limiter_(std::move(limiter)) {}

void RefusalLog::Refused(const std::string& reason) {
  const uint64_t count = limiter_.Note();
  if (count == 0) return;
  if (count == 1) {
    EndpointLog("%s: refused a connection%s", what_.c_str(), reason.c_str());
  } else {
    // The count includes this refusal: 5 reads as this one and 4 more.
    EndpointLog("%s: refused a connection%s (and %llu more since the last line)", what_.c_str(),
                reason.c_str(), static_cast<unsigned long long>(count - 1));
  }
}

void RefusalLog::FlushDue() {
  const uint64_t count = limiter_.TakeDue();
  if (count == 0) return;
  EndpointLog("%s: refused %llu more connection%s since the last line", what_.c_str(),
              static_cast<unsigned long long>(count), count == 1 ? "" : "s");
}

int RefusalLog::PollTimeoutMs() const {
  const auto due = limiter_.DueIn();
  if (!due) return -1;
  // Rounded up, so the wake-up finds the line due rather than just short.
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*due).count());
}

}  // namespace kd5510::ndis
