// The start every command shares: its arguments parsed and "--help"
// answered, then, for the commands that work the dialog, the dialog shown
// as the application shows it.
#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tool/app/operator_session.h"
#include "tool/app/options.h"

namespace kd5510 {

// How a command takes its arguments.
struct ArgumentRules {
  std::span<const OptionSpec> options;
  // How many positional arguments it takes (the AREA file of the offline
  // commands), and the error when fewer are given.
  size_t positionals = 0;
  const char* missing = nullptr;
};

// Parses `args` by `rules` into `parsed`. Empty when the command goes on;
// otherwise the exit code it ends with: the usage was printed for --help,
// or the error for arguments the command does not take.
std::optional<int> StartCommand(std::span<const std::string> args, const ArgumentRules& rules,
                                std::ostream& out, std::ostream& err, ParsedArguments& parsed);

// Shows the dialog and hands it to `work`, whose exit code is the
// command's; when the dialog does not come up, says so and fails.
int WorkOnDialog(std::ostream& err, const std::function<int(OperatorSession&)>& work);

// "kd5510efuse: <message>"; returns the fail exit code.
int CommandFailed(std::ostream& err, std::string_view message);

// A step on the dialog that did not happen: the dialog did not start.
int DialogNotStarted(std::ostream& err);

}  // namespace kd5510
