// decode AREA: the dump report of an area file, line ends "\n".
#include <ostream>

#include "tool/app/area_file.h"
#include "tool/app/command_start.h"
#include "tool/app/commands.h"
#include "tool/app/exit_codes.h"
#include "tool/app/messages.h"
#include "tool/app/usage.h"
#include "tool/efuse/efuse_report.h"

namespace kd5510 {

int RunDecodeCommand(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  ParsedArguments parsed;
  if (const auto code = StartCommand(args, {{}, 1, MSG_AREA_MISSING}, out, err, parsed)) return *code;

  EfuseArea area{};
  std::string error;
  if (!ReadAreaFile(parsed.positionals[0], area, error)) return InputError(err, error);
  out << FormatEfuseReport(area, "\n") << '\n';
  return EXIT_PASS;
}

}  // namespace kd5510
