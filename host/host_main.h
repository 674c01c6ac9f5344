// kd5510d: runs the host in the foreground, or passes a `ctl` command to
// the running one.
#pragma once

namespace kd5510::host {

// The process's exit status: for the host 0 after a clean shutdown, 1 when
// it could not start or the driver left something behind; 0 for --help and
// --version; 2 for a usage error. For ctl, the command's status.
int Kd5510dMain(int argc, const char* const* argv);

}  // namespace kd5510::host
