#include "tool/app/usage.h"

#include <algorithm>
#include <ostream>
#include <string>

#include "tool/app/commands.h"
#include "tool/app/exit_codes.h"
#include "tool/app/messages.h"

namespace kd5510 {
namespace {

constexpr size_t kCommandColumn = 28;

}  // namespace

void PrintUsage(std::ostream& out) {
  out << "usage: " << TOOL_NAME << " COMMAND [ARGUMENTS]\n\ncommands:\n";
  for (const CommandInfo& command : Commands()) {
    std::string head = "  " + std::string(command.name) + " " + std::string(command.arguments);
    head.resize(std::max(head.size() + 1, kCommandColumn), ' ');
    out << head << command.summary << '\n';
  }
  out << "\nsettings (program, save: those not given stay as .\\MPConf.ini holds them;\n"
         "          preview: those not given are empty texts, bspi 0):\n"
         "  --mac HEX12 --manu TEXT --pros TEXT --vid HEX4 --pid HEX4 --led HEX4 --bspi 0|1\n"
         "\n"
         "  --reburn   program --mode efuse: burn also adapters that hold a burned MAC\n"
         "  --dry-run  program --mode efuse: show what a run would write, write nothing\n"
         "  --json     search, dump, program: the result as one JSON document\n"
         "  --help     show this text\n"
         "\n"
         "exit codes: 0 pass, 1 fail, 2 usage or input error\n";
}

int UsageError(std::ostream& err, std::string_view message) {
  err << TOOL_NAME << ": " << message << '\n';
  PrintUsage(err);
  return EXIT_USAGE;
}

int InputError(std::ostream& err, std::string_view message) {
  err << TOOL_NAME << ": " << message << '\n';
  return EXIT_USAGE;
}

}  // namespace kd5510
