// The log lines of one socket's refused connections, at most one a second:
// a burst of refusals (a client retrying in a loop) is one line with a
// count, not one line each. Used by the socket's accept loop only.
#pragma once

#include <string>

#include "platform/ndis/burst_limiter.h"

namespace kd5510::ndis {

class RefusalLog {
 public:
  explicit RefusalLog(std::string what, BurstLimiter limiter = BurstLimiter());

  const std::string& What() const { return what_; }
  // "<what>: refused a connection<reason>", with the count of refusals
  // held back before it; or held back itself.
  void Refused(const std::string& reason);
  // "<what>: refused N more connection(s) since the last line" for held-back
  // refusals once their second is over.
  void FlushDue();
  // For poll(): milliseconds until FlushDue has a line to write; -1 when
  // nothing is held back.
  int PollTimeoutMs() const;

 private:
  std::string what_;
  BurstLimiter limiter_;
};

}  // namespace kd5510::ndis
