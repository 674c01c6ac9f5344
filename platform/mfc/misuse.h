// Misuse of the framework (a missing template, a control id that does not
// exist, a handle that is not one) is reported on stderr, loudly, and the
// call fails the way the platform's own call would.
#pragma once

#include <string>

namespace kd5510::mfc {

void ReportMisuse(const std::string& what);

}  // namespace kd5510::mfc
