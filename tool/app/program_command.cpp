// program --mode efuse|spi [--all | --device MAC | --slot N] [settings]:
// a programming run, pressed on the dialog the way the operator presses it.
#include <chrono>
#include <ostream>
#include <sstream>
#include <string>

#include "common/device_names.h"

#include "tool/app/burn_settings.h"
#include "tool/app/check_messages.h"
#include "tool/app/command_start.h"
#include "tool/app/commands.h"
#include "tool/app/efuse_dry_run.h"
#include "tool/app/console.h"
#include "tool/app/exit_codes.h"
#include "tool/app/interrupt_catch.h"
#include "tool/app/run_causes.h"
#include "tool/app/run_watch.h"
#include "tool/app/host_directory.h"
#include "tool/app/json_output.h"
#include "tool/app/messages.h"
#include "tool/app/operator_steps.h"
#include "tool/app/settings_options.h"
#include "tool/app/spi_image_check.h"
#include "tool/app/usage.h"
#include "tool/app/work_files.h"
#include "tool/shell/dialog_ids.h"
#include "tool/shell/run_outcome.h"

namespace kd5510 {
namespace {

constexpr OptionSpec kProgramOptions[] = {
    {"mode", OptionKind::Value}, {"all", OptionKind::Flag}, {"device", OptionKind::Value},
    {"slot", OptionKind::Value}, {"mac", OptionKind::Value}, {"manu", OptionKind::Value},
    {"pros", OptionKind::Value}, {"vid", OptionKind::Value}, {"pid", OptionKind::Value},
    {"led", OptionKind::Value},  {"bspi", OptionKind::Value},   {"mac-end", OptionKind::Value},
    {"reburn", OptionKind::Flag}, {"finish", OptionKind::Flag}, {"dry-run", OptionKind::Flag}, {"json", OptionKind::Flag},
    {"device-dir", OptionKind::Value},
};

// The run as one document: each adapter it served with its MAC before and
// after, its outcome and its line, and the run's own outcome and message.
nlohmann::json RunJson(OperatorSession& session, int mode, const char* outcome, const std::string& message) {
  const bool refused = std::string_view(outcome) == "refused";
  nlohmann::json adapters = nlohmann::json::array();
  for (const RunOutcome& served : session.Dialog().LastRunOutcomes()) {
    nlohmann::json& entry = adapters.emplace_back(nlohmann::json{
        {"device", served.slot == NO_ADAPTER ? nlohmann::json()
                                              : nlohmann::json(DeviceBaseName(static_cast<unsigned>(served.slot)))},
        {"macBefore", served.macBefore},
        // Unchanged unless the run burned one.
        {"macAfter", served.macAfter.empty() ? served.macBefore : served.macAfter},
        {"outcome", served.outcome},
        {"message", served.message},
    });
    if (!served.skippedInLog.empty()) entry["skippedInLog"] = served.skippedInLog;
  }
  return {
      {"command", "program"},
      {"mode", mode == MODE_SPI ? "spi" : "efuse"},
      {"outcome", outcome},
      {"message", message},
      {"adapters", refused ? nlohmann::json::array() : adapters},
  };
}

// Whether the run failed on an adapter another run held.
bool HeldByAnotherRun(OperatorSession& session) {
  for (const RunOutcome& served : session.Dialog().LastRunOutcomes()) {
    if (served.outcome == RUN_OUTCOME_BUSY) return true;
  }
  return false;
}

// The end of a run Ctrl-C stopped: each adapter it served and how, on
// stderr, and the exit code that says it was interrupted.
int ReportInterrupted(OperatorSession& session, std::ostream& err) {
  err << TOOL_NAME << ": " << MSG_INTERRUPTED << '\n';
  for (const RunOutcome& served : session.Dialog().LastRunOutcomes()) {
    const std::string device =
        served.slot == NO_ADAPTER ? std::string("-") : DeviceBaseName(static_cast<unsigned>(served.slot));
    err << TOOL_NAME << ": " << device << ' ' << (served.macAfter.empty() ? served.macBefore : served.macAfter)
        << ' ' << served.outcome << '\n';
  }
  err.flush();
  return EXIT_INTERRUPTED;
}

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

  if (mode == MODE_SPI) {
    // An erase followed by a missing image leaves the adapter blank.
    if (!CheckSpiImage(SpiImagePath(), error)) return InputError(err, error);
  }
  // The run opens the image for reading and writing, unshared: a read-only
  // one would fail only after the erase.
  const bool filesServe =
      parsed.HasFlag("dry-run")
          ? CheckWorkFiles({{WORK_SETTINGS, FileUse::Read}, {WORK_LOG, FileUse::Read}}, error)
      : mode == MODE_SPI
          ? CheckWorkFiles({{WORK_SETTINGS, FileUse::ReadWrite},
                            {WORK_SETTINGS_LOCK, FileUse::ReadWrite},
                            {WORK_IMAGE, FileUse::ReadWrite}},
                           error)
          : CheckWorkFiles({{WORK_SETTINGS, FileUse::ReadWrite},
                            {WORK_SETTINGS_LOCK, FileUse::ReadWrite},
                            {WORK_LOG, FileUse::ReadWrite}},
                           error);
  if (!filesServe) return InputError(err, error);
  if (parsed.HasFlag("dry-run") && mode != MODE_EFUSE) return UsageError(err, MSG_DRY_RUN_MODE);
  const HostDirectory host(parsed);
  if (!host.Served()) return NoHost(err, host);
  if (parsed.HasFlag("dry-run")) {
    return RunEfuseDryRun(parsed, choice, out, err);
  }

  return WorkOnDialog(err, [&](OperatorSession& session) {
    const int position = FindEntry(session, choice, error);
    if (position < 0) return InputError(err, error);

    // What the dialog will take: the loaded settings as its controls show
    // them, with the options typed over them. Checked before the first
    // click, since a mode click already saves the settings file.
    EFUSE_SETTINGS effective = ShownSettings(session);
    const SettingNamer name = NameBySource(parsed);
    if (!ApplySettingsOptions(parsed, effective, error) || !CheckControlTexts(effective, name, error) ||
        (mode == MODE_EFUSE && !CheckBurnSettings(effective, name, error))) {
      return InputError(err, error);
    }
    if (mode == MODE_EFUSE) {
      const bool endGiven = parsed.Value("mac-end") != nullptr;
      const std::string rangeEnd = endGiven ? macEnd : session.Dialog().macend.str();
      if ((parsed.Value("bspi") == nullptr && !CheckFileBspi(error)) ||
          !CheckRangeEnd(effective.mac, rangeEnd, endGiven ? "--mac-end" : std::string("macend") + SETTINGS_FILE_KEY_SUFFIX,
                         error)) {
        return InputError(err, error);
      }
    }

    mfc::DialogDriver& driver = session.Driver();
    // The set-up's clicks save only once "Program" starts a run: a refused
    // command leaves the settings file as it was.
    session.Dialog().DeferSettingsSaves(true);
    std::string refusal;
    if (!EnterSettingsAndMode(session, parsed, mode, &refusal)) {
      if (refusal.empty()) return DialogNotStarted(err);
      return InputError(err, std::string(MSG_STEP_REFUSED) + refusal);
    }
    if (!driver.SelectEntry(IDC_DEVICE_LIST, position) || !driver.WaitIdle()) return DialogNotStarted(err);
    if (!driver.Enabled(IDC_PROGRAM)) {
      ReportMessageBoxes(session, err);
      return CommandFailed(err, std::string("\"Program\"") + MSG_BUTTON_DISABLED);
    }
    if (!macEnd.empty()) session.Dialog().macend = macEnd.c_str();
    // A board still attached from an earlier batch keeps its address.
    session.Dialog().SkipBurnedAdapters(!parsed.HasFlag("reburn"));
    session.Dialog().FinishPartialAdapters(parsed.HasFlag("finish"));
    const size_t boxesBefore = driver.MessageBoxes().size();
    const bool json = parsed.HasFlag("json");
    const InterruptCatch interrupt;
    RunWatch watch(session, interrupt, json ? nullptr : &out, CurrentConsoleKind().errTerminal ? &err : nullptr);
    driver.Click(IDC_PROGRAM);
    // Once the click is handled, either a message box refused it, or a run
    // holds "Search" off until the dialog has seen the run end.
    if (!driver.WaitIdle()) return CommandFailed(err, MSG_RUN_NOT_ENDED);
    const RunWatch::End end = watch.Follow(kRunWait);
    if (end == RunWatch::End::Interrupted) {
      const std::string message = watch.FinishStopped(json ? nullptr : &out);
      if (json) PrintJson(out, RunJson(session, mode, "stopped", message));
      return ReportInterrupted(session, err);
    }
    if (end != RunWatch::End::Ended || !driver.WaitIdle()) return CommandFailed(err, MSG_RUN_NOT_ENDED);
    // Only what came up from the click on decides: the set-up showed none.
    const bool boxes = driver.MessageBoxes().size() > boxesBefore;
    const bool refused = boxes && driver.Enabled(IDC_PROGRAM) && !driver.Picture(IDC_RESULT_PICTURE);
    std::ostringstream boxTexts;
    ReportMessageBoxes(session, boxTexts);
    err << boxTexts.str();
    PrintRunCauses(session, err);
    int code = boxes ? EXIT_FAIL : ExitByPicture(session);
    if (code == EXIT_FAIL && HeldByAnotherRun(session)) code = EXIT_BUSY;
    if (json) {
      const char* outcome = refused ? "refused" : code == EXIT_PASS ? "pass" : "fail";
      PrintJson(out, RunJson(session, mode, outcome, refused ? boxTexts.str() : MessageText(session)));
    } else if (!refused) {
      watch.Finish(out, MessageText(session));
    }
    if (!boxes && session.Dialog().LogLineLost()) return CommandFailed(err, MSG_LOG_LINE_LOST);
    return code;
  });
}

}  // namespace kd5510
