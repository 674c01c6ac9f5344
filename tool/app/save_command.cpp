// save [--mode efuse|spi] [settings]: "Save CFG" with the settings typed in.
#include <ostream>

#include "tool/app/burn_settings.h"
#include "tool/app/command_start.h"
#include "tool/app/commands.h"
#include "tool/app/exit_codes.h"
#include "tool/app/exit_decision.h"
#include "tool/app/host_directory.h"
#include "tool/app/messages.h"
#include "tool/app/operator_steps.h"
#include "tool/app/settings_options.h"
#include "tool/app/usage.h"
#include "tool/app/work_files.h"
#include "tool/shell/dialog_ids.h"
#include "tool/shell/settings.h"

namespace kd5510 {
namespace {

constexpr OptionSpec kSaveOptions[] = {
    {"mode", OptionKind::Value}, {"mac", OptionKind::Value}, {"manu", OptionKind::Value},
    {"pros", OptionKind::Value}, {"vid", OptionKind::Value}, {"pid", OptionKind::Value},
    {"led", OptionKind::Value},  {"bspi", OptionKind::Value}, {"device-dir", OptionKind::Value},
    {"mac-end", OptionKind::Value},
};

}  // namespace

int RunSaveCommand(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  ParsedArguments parsed;
  if (const auto code = StartCommand(args, {kSaveOptions}, out, err, parsed)) return *code;
  int mode = MODE_NOT_GIVEN;
  EFUSE_SETTINGS unused;
  std::string error;
  // What is saved is checked as a burn will check it: a save never writes
  // what the next "Program" refuses. An empty --mac-end clears the range end.
  const std::string* macEnd = parsed.Value("mac-end");
  std::string rangeEnd;
  if (!ModeFromOptions(parsed, false, mode, error) || !SettingsFromOptions(parsed, unused, error) ||
      !CheckTypableSettings(parsed, error) || !CheckGivenSettings(parsed, error) ||
      (macEnd != nullptr && !macEnd->empty() && !MacEndFromOptions(parsed, rangeEnd, error))) {
    return InputError(err, error);
  }
  if (!CheckWorkFiles({{WORK_SETTINGS, FileUse::ReadWrite}, {WORK_SETTINGS_LOCK, FileUse::ReadWrite}},
                      error)) {
    return InputError(err, error);
  }
  if (macEnd != nullptr) {
    const std::string mac = parsed.Value("mac") ? *parsed.Value("mac") : LoadSettings().wanted.mac;
    if (!CheckRangeEnd(mac, rangeEnd, "--mac-end", error)) return InputError(err, error);
  }
  // Saving needs no adapter: without a host the dialog's search finds none.
  const HostDirectory host(parsed);

  return WorkOnDialog(err, [&](OperatorSession& session) {
    mfc::DialogDriver& driver = session.Driver();
    if (!EnterSettingsAndMode(session, parsed, mode)) return DialogNotStarted(err);
    if (macEnd != nullptr) session.Dialog().macend = rangeEnd.c_str();
    // Outside Efuse mode "Save CFG" is grey; a click on the mode button
    // saves instead (with none chosen, "SPI", the mode such a dialog runs).
    const int button = driver.Enabled(IDC_SAVE_CFG)                  ? IDC_SAVE_CFG
                       : driver.Check(IDC_MODE_EFUSE) == BST_CHECKED ? IDC_MODE_EFUSE
                                                                     : IDC_MODE_SPI;
    if (!driver.Click(button) || !driver.WaitIdle()) return CommandFailed(err, MSG_RUN_NOT_ENDED);
    if (!ReportMessageBoxes(session, err)) return EXIT_PASS;
    // Another run's hold on the settings file passes; anything else the
    // box said needs a look.
    return ExitCodeOf(CommandEnd{{}, session.Dialog().LastHeldBy() == HeldBy::Nothing,
                                 session.Dialog().LastHeldBy(), false});
  });
}

}  // namespace kd5510
