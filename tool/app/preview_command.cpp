// preview AREA [settings]: what "Program" would write onto an adapter whose
// efuse holds AREA, without touching any adapter.
#include <ostream>

#include "tool/app/area_file.h"
#include "tool/app/command_start.h"
#include "tool/app/commands.h"
#include "tool/app/exit_codes.h"
#include "tool/app/messages.h"
#include "tool/app/settings_options.h"
#include "tool/app/usage.h"
#include "tool/efuse/efuse_records.h"
#include "tool/efuse/hex_text.h"

namespace kd5510 {

int RunPreviewCommand(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  ParsedArguments parsed;
  // The code below relies on this call for the AREA argument: positionals[0] is read without a
  // further check.
  if (const auto code = StartCommand(args, {SettingsOptions(), 1, MSG_AREA_MISSING}, out, err, parsed)) {
    return *code;
  }

  EFUSE_SETTINGS wanted;
  std::string error;
  // Settings are checked before the file is read, so with both wrong the option is the one
  // reported.
  if (!SettingsFromOptions(parsed, wanted, error)) return InputError(err, error);
  EfuseArea area{};
  if (!ReadAreaFile(parsed.positionals[0], area, error)) return InputError(err, error);

  const EFUSE_RECORDS records = BuildEfuseRecords(area, wanted);
  out << "word=" << records.startWord << " count=" << records.count << '\n';
  // The line above is printed even for zero records, so the output shows "count=0" beside the
  // failing exit code.
  if (records.count == 0) return EXIT_FAIL;
  // Prints only the bytes in use: a count of 6 gives six pairs, whatever the buffer's size.
  out << HexPairsSpaced(std::span<const uint8_t>(records.bytes).first(records.count)) << '\n';
  return EXIT_PASS;
}

}  // namespace kd5510
