/*
 * Returns the version string the build passes in, and refuses to compile without one.
 */
#include "common/version.h"

#ifndef KD5510_VERSION
#error "KD5510_VERSION is set by the build from the project's version"
#endif

namespace kd5510 {

const char* ProductVersion() { return KD5510_VERSION; }

}  // namespace kd5510
