// program --mode efuse|spi [--all | --device MAC | --slot N] [settings]:
// a programming run, pressed on the dialog the way the operator presses it.
#include <algorithm>
#include <charconv>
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
#include "tool/app/board_report.h"
#include "tool/app/exit_decision.h"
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
#include "tool/ledger/address_ledger.h"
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
    {"device-dir", OptionKind::Value}, {"jobs", OptionKind::Value},
    {"ledger", OptionKind::Value}, {"station", OptionKind::Value},
};

constexpr int kMostJobs = 64;

// --jobs N, 1 when not given.
bool JobsFromOptions(const ParsedArguments& parsed, int& jobs, std::string& error) {
  jobs = 1;
  const std::string* text = parsed.Value("jobs");
  if (text == nullptr) return true;
  const char* end = text->data() + text->size();
  const auto [ptr, ec] = std::from_chars(text->data(), end, jobs);
  if (text->empty() || ec != std::errc{} || ptr != end || jobs < 1 || jobs > kMostJobs) {
    error = std::string(MSG_JOBS_VALUE) + *text;
    return false;
  }
  return true;
}

// The device-list positions of the chosen entries, in the order chosen;
// several name one adapter each, and no adapter twice.
bool FindEntries(OperatorSession& session, const std::vector<EntryChoice>& choices, std::vector<int>& positions,
                 std::string& error) {
  positions.clear();
  for (const EntryChoice& choice : choices) {
    const int position = FindEntry(session, choice, error);
    if (position < 0) return false;
    if (std::find(positions.begin(), positions.end(), position) != positions.end()) {
      error = std::string(MSG_NAMED_TWICE) +
              DeviceBaseName(static_cast<unsigned>(session.Dialog().SlotOfListEntry(position)));
      return false;
    }
    positions.push_back(position);
  }
  return true;
}

// The run as one document: each chosen board with its MAC before and
// after, its outcome, its line, why it was left alone and when its turn
// began and ended; and the run's own outcome, exit code and message.
nlohmann::json RunJson(int mode, const char* outcome, int code, const std::string& message,
                       const std::vector<RunOutcome>& boards) {
  nlohmann::json adapters = nlohmann::json::array();
  for (const RunOutcome& board : boards) adapters.push_back(BoardJson(board));
  return {
      {"command", "program"},
      {"mode", mode == MODE_SPI ? "spi" : "efuse"},
      {"outcome", outcome},
      {"exitCode", code},
      {"message", message},
      {"adapters", adapters},
  };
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
  int jobs = 1;
  std::vector<EntryChoice> choices;
  EFUSE_SETTINGS unused;
  std::string error;
  std::string macEnd;
  if (!ModeFromOptions(parsed, true, mode, error) || !EntryChoicesFromOptions(parsed, choices, error) ||
      !JobsFromOptions(parsed, jobs, error) ||
      !SettingsFromOptions(parsed, unused, error) || !MacEndFromOptions(parsed, macEnd, error) ||
      !CheckTypableSettings(parsed, error)) {
    return InputError(err, error);
  }
  // A ledger of no back end is a mistyped option, not a failed board.
  if (const std::string* ledger = parsed.Value("ledger"); ledger != nullptr && !IsLedgerUrl(*ledger)) {
    return InputError(err, "--ledger names no ledger: " + PrintableLedgerUrl(*ledger) +
                               " (give sqlite:PATH, postgresql://... or a libpq key=value string)");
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
    if (choices.size() > 1) return UsageError(err, MSG_DRY_RUN_LIST);
    return RunEfuseDryRun(parsed, choices.front(), out, err);
  }

  return WorkOnDialog(err, [&](OperatorSession& session) {
    std::vector<int> positions;
    if (!FindEntries(session, choices, positions, error)) return InputError(err, error);
    // A list of several is served as "Select All" serves, limited to them.
    const int position = positions.size() == 1 ? positions.front() : 0;
    std::vector<int> namedSlots;
    if (positions.size() > 1) {
      for (const int at : positions) namedSlots.push_back(session.Dialog().SlotOfListEntry(at));
    }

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
    const bool json = parsed.HasFlag("json");
    if (!driver.Enabled(IDC_PROGRAM)) {
      ReportMessageBoxes(session, err);
      if (json) PrintJson(out, RunJson(mode, RunOutcomeWord(EXIT_NOTHING_DONE), EXIT_NOTHING_DONE, "", {}));
      CommandFailed(err, std::string("\"Program\"") + MSG_BUTTON_DISABLED);
      return EXIT_NOTHING_DONE;
    }
    const std::vector<ChosenBoard> chosen =
        namedSlots.empty() ? ChosenBoards(session, position) : ChosenBoardsAt(session, positions);
    session.Dialog().SetRunSlots(namedSlots);
    // A ledger named here is this run's; one named in the settings file is
    // every run's there.
    if (const std::string* ledger = parsed.Value("ledger")) session.Dialog().runLedger = *ledger;
    if (const std::string* station = parsed.Value("station")) session.Dialog().station = *station;
    session.Dialog().SetRunJobs(jobs);
    if (!macEnd.empty()) session.Dialog().macend = macEnd.c_str();
    // A board still attached from an earlier batch keeps its address.
    session.Dialog().SkipBurnedAdapters(!parsed.HasFlag("reburn"));
    session.Dialog().FinishPartialAdapters(parsed.HasFlag("finish"));
    const size_t boxesBefore = driver.MessageBoxes().size();
    const InterruptCatch interrupt;
    RunWatch watch(session, interrupt, json ? nullptr : &out, CurrentConsoleKind().errTerminal ? &err : nullptr);
    if (jobs > 1 && position == 0) watch.ShowJobs();
    driver.Click(IDC_PROGRAM);
    // Once the click is handled, either a message box refused it, or a run
    // holds "Search" off until the dialog has seen the run end.
    if (!driver.WaitIdle()) return CommandFailed(err, MSG_RUN_NOT_ENDED);
    const RunWatch::End end = watch.Follow(kRunWait);
    if (end == RunWatch::End::Interrupted) {
      const std::string message = watch.FinishStopped(json ? nullptr : &out);
      if (json) {
        PrintJson(out, RunJson(mode, RunOutcomeWord(EXIT_INTERRUPTED), EXIT_INTERRUPTED, message,
                               session.Dialog().LastRunOutcomes()));
      }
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

    const HeldBy held = session.Dialog().LastHeldBy();
    // A run a message box refused never began: no board has a turn to
    // report, the box says why; unless it says the settings file was held.
    const std::vector<RunOutcome> boards =
        refused && held == HeldBy::Nothing
            ? std::vector<RunOutcome>{}
            : EveryChosenBoard(session.Dialog().LastRunOutcomes(), chosen, held);
    const bool logLost = !boxes && session.Dialog().LogLineLost();
    CommandEnd ended{BoardEnds(boards), logLost, held, false};
    // A box that refused "Program", or a fail picture no board accounts
    // for, is a failure of its own; one that says what was held is not.
    const bool boardHeld = std::find(ended.boards.begin(), ended.boards.end(), BoardEnd::Busy) != ended.boards.end();
    if (held == HeldBy::Nothing && !boardHeld && (boxes || ExitByPicture(session) != EXIT_PASS)) {
      ended.failedBeside = true;
    }
    const int code = ExitCodeOf(ended);
    if (json) {
      const char* outcome = refused && code == EXIT_FAIL ? "refused" : RunOutcomeWord(code);
      PrintJson(out, RunJson(mode, outcome, code, refused ? boxTexts.str() : MessageText(session), boards));
    } else if (!refused) {
      watch.Finish(out, MessageText(session));
    }
    PrintBoardTraces(err, boards);
    if (logLost) CommandFailed(err, MSG_LOG_LINE_LOST);
    return code;
  });
}

}  // namespace kd5510
