// The command line: picks the command named by the first argument and runs it.
#pragma once

#include <iosfwd>
#include <span>
#include <string>

namespace kd5510 {

// `args` are the arguments after the program name. Returns the exit code.
int RunCommandLine(std::span<const std::string> args, std::ostream& out, std::ostream& err);

}  // namespace kd5510
