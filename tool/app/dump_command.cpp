// dump [--all | --device MAC | --slot N]: "Dump" on the chosen entry.
#include <ostream>

#include "tool/app/commands.h"
#include "tool/app/exit_codes.h"
#include "tool/app/messages.h"
#include "tool/app/operator_steps.h"
#include "tool/app/usage.h"
#include "tool/shell/dialog_ids.h"

namespace kd5510 {
namespace {

constexpr OptionSpec kDumpOptions[] = {
    {"all", OptionKind::Flag},
    {"device", OptionKind::Value},
    {"slot", OptionKind::Value},
};

}  // namespace

int RunDumpCommand(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  ParsedArguments parsed;
  std::string error;
  if (!ParseArguments(args, kDumpOptions, parsed, error)) return UsageError(err, error);
  if (parsed.help) {
    PrintUsage(out);
    return EXIT_PASS;
  }
  if (!parsed.positionals.empty()) {
    return UsageError(err, std::string(MSG_UNEXPECTED_ARGUMENT) + parsed.positionals[0]);
  }
  EntryChoice choice;
  if (!EntryChoiceFromOptions(parsed, choice, error)) return InputError(err, error);

  OperatorSession session;
  if (!session.Started()) {
    err << TOOL_NAME << ": " << MSG_DIALOG_NOT_STARTED << '\n';
    return EXIT_FAIL;
  }
  const int position = FindEntry(session, choice, error);
  if (position < 0) return InputError(err, error);

  mfc::DialogDriver& driver = session.Driver();
  if (!driver.SelectEntry(IDC_DEVICE_LIST, position) || !driver.WaitIdle()) {
    err << TOOL_NAME << ": " << MSG_DIALOG_NOT_STARTED << '\n';
    return EXIT_FAIL;
  }
  // "Dump" is grey in SPI mode (or with no mode chosen) until "Efuse" is
  // clicked; with no adapter listed it stays grey.
  if (!driver.Enabled(IDC_DUMP) && !EnterSettingsAndMode(session, parsed, MODE_EFUSE)) {
    err << TOOL_NAME << ": " << MSG_DIALOG_NOT_STARTED << '\n';
    return EXIT_FAIL;
  }
  if (!driver.Enabled(IDC_DUMP) || driver.Entries(IDC_DEVICE_LIST).size() <= 1) {
    ReportMessageBoxes(session, err);
    err << TOOL_NAME << ": \"Dump\"" << MSG_BUTTON_DISABLED << '\n';
    return EXIT_FAIL;
  }
  driver.Click(IDC_DUMP);
  if (!driver.WaitIdle()) {
    err << TOOL_NAME << ": " << MSG_RUN_NOT_ENDED << '\n';
    return EXIT_FAIL;
  }
  const bool boxes = ReportMessageBoxes(session, err);
  PrintMessageText(session, out);
  if (boxes) return EXIT_FAIL;
  return ExitByPicture(session);
}

}  // namespace kd5510
