/*
 * Dispatches on the first argument and returns the handler's exit code unchanged; a missing or
 * unknown name ends as a usage error.
 */
#include "tool/app/command_line.h"

#include <ostream>

#include "tool/app/commands.h"
#include "tool/app/exit_codes.h"
#include "tool/app/messages.h"
#include "tool/app/usage.h"

namespace kd5510 {

int RunCommandLine(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  // Must come first: args[0] and subspan(1) below need at least one argument.
  if (args.empty()) return UsageError(err, MSG_NO_COMMAND);
  const std::string& name = args[0];
  if (name == "--help" || name == "-h" || name == "help") {
    PrintUsage(out);
    return EXIT_PASS;
  }
  if (name == "--version") {
    PrintVersion(out);
    return EXIT_PASS;
  }
  for (const CommandInfo& command : Commands()) {
    if (command.name == name) return command.run(args.subspan(1), out, err);
  }
  return UsageError(err, std::string(MSG_UNKNOWN_COMMAND) + name);
}

}  // namespace kd5510
