// The causes a run found for its failures, on stderr beside the dialog's own
// text: the dialog's lines say how far an adapter got, not why it stopped.
#pragma once

#include <iosfwd>

#include "tool/app/operator_session.h"

namespace kd5510 {

// One line per adapter of the last run whose failure has a known cause:
// the program's name, the adapter's control device, the cause.
void PrintRunCauses(const OperatorSession& session, std::ostream& err);

}  // namespace kd5510
