// decode AREA: the dump report of an area file, line ends "\n".
#include <ostream>

#include "tool/app/area_file.h"
#include "tool/app/commands.h"
#include "tool/app/exit_codes.h"
#include "tool/app/messages.h"
#include "tool/app/options.h"
#include "tool/app/usage.h"
#include "tool/efuse/efuse_report.h"

namespace kd5510 {

int RunDecodeCommand(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  ParsedArguments parsed;
  std::string error;
  if (!ParseArguments(args, {}, parsed, error)) return UsageError(err, error);
  if (parsed.help) {
    PrintUsage(out);
    return EXIT_PASS;
  }
  if (parsed.positionals.empty()) return InputError(err, MSG_AREA_MISSING);
  if (parsed.positionals.size() > 1) return UsageError(err, std::string(MSG_UNEXPECTED_ARGUMENT) + parsed.positionals[1]);

  EfuseArea area{};
  if (!ReadAreaFile(parsed.positionals[0], area, error)) return InputError(err, error);
  out << FormatEfuseReport(area, "\n") << '\n';
  return EXIT_PASS;
}

}  // namespace kd5510
