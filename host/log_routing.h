// Where the output of the layers below the host goes while it serves: the
// driver's debug output and the control endpoints' lines join the host's
// log, each line prefixed with its source.
#pragma once

#include <string_view>

#include "host/log/host_log.h"
#include "platform/kernel/debug.h"
#include "platform/ndis/endpoint_access.h"

namespace kd5510::host {

// The driver's error and warning messages (a failed step of its entry or
// of an adapter's lifecycle) are errors; the rest of its output (a line per
// memory write, ...) is debug output.
Severity DriverMessageSeverity(ULONG level);

// A message of the driver's debug output, line by line as `driver: ...`.
void LogDriverOutput(ULONG level, std::string_view message);

// Routes both outputs into the log for its life, then restores the sinks
// it found.
class LogRouting {
 public:
  LogRouting();
  ~LogRouting();
  LogRouting(const LogRouting&) = delete;
  LogRouting& operator=(const LogRouting&) = delete;

 private:
  kernel::DebugSink previousDebug_;
  ndis::EndpointLogSink previousEndpoint_;
};

}  // namespace kd5510::host
