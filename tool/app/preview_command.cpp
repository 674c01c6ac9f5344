// preview AREA [settings]: what "Program" would write onto an adapter whose
// efuse holds AREA, without touching any adapter.
#include <ostream>

#include "tool/app/area_file.h"
#include "tool/app/commands.h"
#include "tool/app/exit_codes.h"
#include "tool/app/messages.h"
#include "tool/app/options.h"
#include "tool/app/settings_options.h"
#include "tool/app/usage.h"
#include "tool/efuse/efuse_records.h"
#include "tool/efuse/hex_text.h"

namespace kd5510 {

int RunPreviewCommand(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  ParsedArguments parsed;
  std::string error;
  if (!ParseArguments(args, SettingsOptions(), parsed, error)) return UsageError(err, error);
  if (parsed.help) {
    PrintUsage(out);
    return EXIT_PASS;
  }
  if (parsed.positionals.empty()) return InputError(err, MSG_AREA_MISSING);
  if (parsed.positionals.size() > 1) return UsageError(err, std::string(MSG_UNEXPECTED_ARGUMENT) + parsed.positionals[1]);

  EFUSE_SETTINGS wanted;
  if (!SettingsFromOptions(parsed, wanted, error)) return InputError(err, error);
  EfuseArea area{};
  if (!ReadAreaFile(parsed.positionals[0], area, error)) return InputError(err, error);

  const EFUSE_RECORDS records = BuildEfuseRecords(area, wanted);
  out << "word=" << records.startWord << " count=" << records.count << '\n';
  if (records.count == 0) return EXIT_FAIL;
  out << HexPairsSpaced(std::span<const uint8_t>(records.bytes).first(records.count)) << '\n';
  return EXIT_PASS;
}

}  // namespace kd5510
