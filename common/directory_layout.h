// Where the programs' directories fall back to when neither an option nor a
// variable names them. A build tree keeps them per user, so that developers
// and the test suites never meet in a system directory; the installed
// programs (the package, the service) use the system's places for every
// user, so an operator's kd5510efuse finds the service's kd5510d.
#pragma once

namespace kd5510 {

enum class DirectoryLayout { PerUser, System };

// System when the build was configured with KD_SYSTEM_DIRS (the package's
// build), else PerUser.
DirectoryLayout BuiltDirectoryLayout();

}  // namespace kd5510
