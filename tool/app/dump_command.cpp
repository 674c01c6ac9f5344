// dump [--all | --device MAC | --slot N]: "Dump" on the chosen entry.
#include <ostream>

#include "tool/app/command_start.h"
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
  if (const auto code = StartCommand(args, {kDumpOptions}, out, err, parsed)) return *code;
  EntryChoice choice;
  std::string error;
  if (!EntryChoiceFromOptions(parsed, choice, error)) return InputError(err, error);

  return WorkOnDialog(err, [&](OperatorSession& session) {
    const int position = FindEntry(session, choice, error);
    if (position < 0) return InputError(err, error);

    mfc::DialogDriver& driver = session.Driver();
    if (!driver.SelectEntry(IDC_DEVICE_LIST, position) || !driver.WaitIdle()) return DialogNotStarted(err);
    // "Dump" is grey in SPI mode (or with no mode chosen) until "Efuse" is
    // clicked; with no adapter listed it stays grey.
    if (!driver.Enabled(IDC_DUMP) && !EnterSettingsAndMode(session, parsed, MODE_EFUSE)) {
      return DialogNotStarted(err);
    }
    if (!driver.Enabled(IDC_DUMP) || driver.Entries(IDC_DEVICE_LIST).size() <= 1) {
      ReportMessageBoxes(session, err);
      return CommandFailed(err, std::string("\"Dump\"") + MSG_BUTTON_DISABLED);
    }
    driver.Click(IDC_DUMP);
    if (!driver.WaitIdle()) return CommandFailed(err, MSG_RUN_NOT_ENDED);
    const bool boxes = ReportMessageBoxes(session, err);
    PrintMessageText(session, out);
    if (boxes) return EXIT_FAIL;
    return ExitByPicture(session);
  });
}

}  // namespace kd5510
