/*
 * Writes the given text to stderr as one prefixed line.
 */
#include "platform/mfc/misuse.h"

#include <cstdio>

namespace kd5510::mfc {

void ReportMisuse(const std::string& what) {
  std::fprintf(stderr, "dialog framework: %s\n", what.c_str());
}

}  // namespace kd5510::mfc
