/*
 * Holds the steps commands share before their own work, and the failure line they print; an empty
 * result from StartCommand means "go on".
 */
#include "tool/app/command_start.h"

#include <ostream>

#include "tool/app/exit_codes.h"
#include "tool/app/messages.h"
#include "tool/app/usage.h"

namespace kd5510 {

std::optional<int> StartCommand(std::span<const std::string> args, const ArgumentRules& rules,
                                std::ostream& out, std::ostream& err, ParsedArguments& parsed) {
  std::string error;
  if (!ParseArguments(args, rules.options, parsed, error)) return UsageError(err, error);
  // Answered before the positionals are counted, so "decode --help" works without an AREA.
  if (parsed.help) {
    PrintUsage(out);
    return EXIT_PASS;
  }
  if (parsed.positionals.size() < rules.positionals) return InputError(err, rules.missing);
  if (parsed.positionals.size() > rules.positionals) {
    // Names the first surplus argument: with one allowed and two given, positionals[1].
    return UsageError(err, std::string(MSG_UNEXPECTED_ARGUMENT) + parsed.positionals[rules.positionals]);
  }
  return std::nullopt;
}

int WorkOnDialog(std::ostream& err, const std::function<int(OperatorSession&)>& work) {
  // The session ends when `work` returns, so `work` must not keep the reference.
  OperatorSession session;
  if (!session.Started()) return DialogNotStarted(err);
  return work(session);
}

int CommandFailed(std::ostream& err, std::string_view message) {
  err << TOOL_NAME << ": " << message << '\n';
  return EXIT_FAIL;
}

int DialogNotStarted(std::ostream& err) { return CommandFailed(err, MSG_DIALOG_NOT_STARTED); }

}  // namespace kd5510
