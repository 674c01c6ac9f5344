// The commands of the command line. Each takes the arguments after its
// name and returns the exit code; output goes to `out`, errors to `err`.
#pragma once

#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

namespace kd5510 {

using CommandHandler = int (*)(std::span<const std::string> args, std::ostream& out, std::ostream& err);

struct CommandInfo {
  std::string_view name;
  std::string_view arguments;  // as the usage shows them
  std::string_view summary;
  CommandHandler run;
};

// Every command, in the order the usage lists them.
std::span<const CommandInfo> Commands();

int RunDecodeCommand(std::span<const std::string> args, std::ostream& out, std::ostream& err);
int RunPreviewCommand(std::span<const std::string> args, std::ostream& out, std::ostream& err);
int RunProgramCommand(std::span<const std::string> args, std::ostream& out, std::ostream& err);
int RunDumpCommand(std::span<const std::string> args, std::ostream& out, std::ostream& err);
int RunSaveCommand(std::span<const std::string> args, std::ostream& out, std::ostream& err);
int RunSearchCommand(std::span<const std::string> args, std::ostream& out, std::ostream& err);
int RunLedgerCommand(std::span<const std::string> args, std::ostream& out, std::ostream& err);

}  // namespace kd5510
