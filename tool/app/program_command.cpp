// program --mode efuse|spi [--all | --device MAC | --slot N] [settings]:
// a programming run, pressed on the dialog the way the operator presses it.
#include <chrono>
#include <ostream>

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
    {"led", OptionKind::Value},  {"bspi", OptionKind::Value},
};

// A whole run, SPI flash included, ends well within this.
constexpr std::chrono::hours kRunWait{1};

}  // namespace

int RunProgramCommand(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  ParsedArguments parsed;
  std::string error;
  if (!ParseArguments(args, kProgramOptions, parsed, error)) return UsageError(err, error);
  if (parsed.help) {
    PrintUsage(out);
    return EXIT_PASS;
  }
  if (!parsed.positionals.empty()) {
    return UsageError(err, std::string(MSG_UNEXPECTED_ARGUMENT) + parsed.positionals[0]);
  }
  int mode = MODE_NOT_GIVEN;
  EntryChoice choice;
  EFUSE_SETTINGS unused;
  if (!ModeFromOptions(parsed, true, mode, error) || !EntryChoiceFromOptions(parsed, choice, error) ||
      !SettingsFromOptions(parsed, unused, error) || !CheckTypableSettings(parsed, error)) {
    return InputError(err, error);
  }

  OperatorSession session;
  if (!session.Started()) {
    err << TOOL_NAME << ": " << MSG_DIALOG_NOT_STARTED << '\n';
    return EXIT_FAIL;
  }
  const int position = FindEntry(session, choice, error);
  if (position < 0) return InputError(err, error);

  mfc::DialogDriver& driver = session.Driver();
  if (!EnterSettingsAndMode(session, parsed, mode) || !driver.SelectEntry(IDC_DEVICE_LIST, position) ||
      !driver.WaitIdle()) {
    err << TOOL_NAME << ": " << MSG_DIALOG_NOT_STARTED << '\n';
    return EXIT_FAIL;
  }
  if (!driver.Enabled(IDC_PROGRAM)) {
    ReportMessageBoxes(session, err);
    err << TOOL_NAME << ": \"Program\"" << MSG_BUTTON_DISABLED << '\n';
    return EXIT_FAIL;
  }
  const size_t boxesBefore = driver.MessageBoxes().size();
  driver.Click(IDC_PROGRAM);
  // Once the click is handled, either a message box refused it, or a run
  // holds "Search" off until the dialog has seen the run end.
  if (!driver.WaitIdle() ||
      !driver.WaitUntil([](const mfc::DialogView& view) { return view.Enabled(IDC_SEARCH); }, kRunWait) ||
      !driver.WaitIdle()) {
    err << TOOL_NAME << ": " << MSG_RUN_NOT_ENDED << '\n';
    return EXIT_FAIL;
  }
  const bool refused = driver.MessageBoxes().size() > boxesBefore && driver.Enabled(IDC_PROGRAM) &&
                       !driver.Picture(IDC_RESULT_PICTURE);
  const bool boxes = ReportMessageBoxes(session, err);
  if (!refused) PrintMessageText(session, out);
  if (boxes) return EXIT_FAIL;
  return ExitByPicture(session);
}

}  // namespace kd5510
