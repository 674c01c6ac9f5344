/*
 * Walks the outcomes the dialog recorded for its last run and writes a line for each that has a
 * cause, without the device name when its slot is negative.
 */
#include "tool/app/run_causes.h"

#include <ostream>

#include "common/device_names.h"
#include "tool/app/messages.h"
#include "tool/shell/run_outcome.h"

namespace kd5510 {

void PrintRunCauses(const OperatorSession& session, std::ostream& err) {
  for (const RunOutcome& served : session.Dialog().LastRunOutcomes()) {
    if (served.cause.empty()) continue;
    err << TOOL_NAME << ": ";
    if (served.slot >= 0) err << DeviceBaseName(static_cast<unsigned>(served.slot)) << ": ";
    err << served.cause << '\n';
  }
  err.flush();
}

}  // namespace kd5510
