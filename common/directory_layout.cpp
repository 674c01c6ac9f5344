/*
 * Turns the build's KD5510_SYSTEM_DIRS macro into a layout value; undefined or 0 gives PerUser.
 */
#include "common/directory_layout.h"

namespace kd5510 {

DirectoryLayout BuiltDirectoryLayout() {
#if KD5510_SYSTEM_DIRS
  return DirectoryLayout::System;
#else
  return DirectoryLayout::PerUser;
#endif
}

}  // namespace kd5510
