// program --mode efuse|spi [--all | --device MAC | --slot N] [settings]:
// a programming run, pressed on the dialog the way the operator presses it.
#include <chrono>
#include <ostream>

#include "tool/app/command_start.h"
#include "tool/app/commands.h"
#include "tool/app/exit_codes.h"
#include "tool/app/messages.h"
#include "tool/app/operator_steps.h"
#include "tool/app/settings_options.h"
#include "tool/app/usage.h"
#include "tool/shell/dialog_ids.h"

namespace kd5510 {
namespace {

constexpr OptionSpec kProgramOptions[] = {
    {"mode", OptionKind::Value}, {"all", OptionKind::Flag}, {"device", OptionKind::Value},
    {"slot", OptionKind::Value}, {"mac", OptionKind::Value}, {"manu", OptionKind::Value},
    {"pros", OptionKind::Value}, {"vid", OptionKind::Value}, {"pid", OptionKind::Value},
    {"led", OptionKind::Value},  {"bspi", OptionKind::Value}, {"mac-end", OptionKind::Value},
};

// A whole run, SPI flash included, ends well within this.
constexpr std::chrono::hours kRunWait{1};

}  // namespace

int RunProgramCommand(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  ParsedArguments parsed;
  if (const auto code = StartCommand(args, {kProgramOptions}, out, err, parsed)) return *code;
  int mode = MODE_NOT_GIVEN;
  EntryChoice choice;
  EFUSE_SETTINGS unused;
  std::string error;
  std::string macEnd;
  if (!ModeFromOptions(parsed, true, mode, error) || !EntryChoiceFromOptions(parsed, choice, error) ||
      !SettingsFromOptions(parsed, unused, error) || !MacEndFromOptions(parsed, macEnd, error) ||
      !CheckTypableSettings(parsed, error)) {
    return InputError(err, error);
  }

  return WorkOnDialog(err, [&](OperatorSession& session) {
    const int position = FindEntry(session, choice, error);
    if (position < 0) return InputError(err, error);

    mfc::DialogDriver& driver = session.Driver();
    if (!EnterSettingsAndMode(session, parsed, mode) || !driver.SelectEntry(IDC_DEVICE_LIST, position) ||
        !driver.WaitIdle()) {
      return DialogNotStarted(err);
    }
    if (!driver.Enabled(IDC_PROGRAM)) {
      ReportMessageBoxes(session, err);
      return CommandFailed(err, std::string("\"Program\"") + MSG_BUTTON_DISABLED);
    }
    if (!macEnd.empty()) session.Dialog().macend = macEnd.c_str();
    const size_t boxesBefore = driver.MessageBoxes().size();
    driver.Click(IDC_PROGRAM);
    // Once the click is handled, either a message box refused it, or a run
    // holds "Search" off until the dialog has seen the run end.
    if (!driver.WaitIdle() ||
        !driver.WaitUntil([](const mfc::DialogView& view) { return view.Enabled(IDC_SEARCH); }, kRunWait) ||
        !driver.WaitIdle()) {
      return CommandFailed(err, MSG_RUN_NOT_ENDED);
    }
    const bool refused = driver.MessageBoxes().size() > boxesBefore && driver.Enabled(IDC_PROGRAM) &&
                         !driver.Picture(IDC_RESULT_PICTURE);
    const bool boxes = ReportMessageBoxes(session, err);
    if (!refused) PrintMessageText(session, out);
    if (boxes) return EXIT_FAIL;
    if (session.Dialog().LogLineLost()) return CommandFailed(err, MSG_LOG_LINE_LOST);
    return ExitByPicture(session);
  });
}

}  // namespace kd5510
