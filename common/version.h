// The release both programs report with --version.
#pragma once

namespace kd5510 {

// "1.0.0": the version of the top-level project, set at configure time.
const char* ProductVersion();

}  // namespace kd5510
