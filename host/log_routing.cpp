/*
 * Installs the log as the sink for driver and endpoint output, splitting driver messages into
 * lines, and puts the earlier sinks back on destruction.
 */
#include "host/log_routing.h"

namespace kd5510::host {

Severity DriverMessageSeverity(ULONG level) {
  // Lower levels are graver: error 0 and warning 1 become errors, trace 2 and info 3 debug lines.
  return level <= DPFLTR_WARNING_LEVEL ? Severity::Error : Severity::Debug;
}

void LogDriverOutput(ULONG level, std::string_view message) {
  while (!message.empty()) {
    const size_t end = message.find('\n');
    std::string_view line = message.substr(0, end);
    // Without a newline the rest counts as one line and the loop ends.
    message = end == std::string_view::npos ? std::string_view() : message.substr(end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    if (line.empty()) continue;
    LogLine(DriverMessageSeverity(level), "driver", line);
  }
}

LogRouting::LogRouting()
    : previousDebug_(kernel::SetDebugSink(LogDriverOutput)),
      previousEndpoint_(ndis::SetEndpointLogSink(
          // Every line of the endpoints reports a problem: a refused peer,
          // a failed accept or open.
          [](std::string_view line) { LogLine(Severity::Error, "kd5510d", line); })) {}

LogRouting::~LogRouting() {
  ndis::SetEndpointLogSink(std::move(previousEndpoint_));
  kernel::SetDebugSink(std::move(previousDebug_));
}

}  // namespace kd5510::host
