// dump [--all | --device MAC | --slot N]: "Dump" on the chosen entry.
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/device_names.h"

#include "tool/app/board_report.h"
#include "tool/app/command_start.h"
#include "tool/app/commands.h"
#include "tool/app/console.h"
#include "tool/app/exit_codes.h"
#include "tool/app/exit_decision.h"
#include "tool/app/host_directory.h"
#include "tool/app/json_output.h"
#include "tool/app/messages.h"
#include "tool/app/operator_steps.h"
#include "tool/app/usage.h"
#include "tool/app/work_files.h"
#include "tool/efuse/efuse_decode.h"
#include "tool/efuse/hex_text.h"
#include "tool/shell/dialog_ids.h"

namespace kd5510 {
namespace {

constexpr OptionSpec kDumpOptions[] = {
    {"all", OptionKind::Flag},
    {"device", OptionKind::Value},
    {"slot", OptionKind::Value},
    {"json", OptionKind::Flag},
    {"device-dir", OptionKind::Value},
};

// One adapter's dump: the record of its turn and the message it left.
struct AdapterDump {
  RunOutcome board;
  std::string report;
};

nlohmann::json DumpJson(const AdapterDump& dump) {
  nlohmann::json adapter = BoardJson(dump.board);
  EfuseArea area{};
  if (dump.board.outcome == RUN_OUTCOME_PASS && AreaFromReport(dump.report, area)) {
    adapter["area"] = HexPairsSpaced(area);
    adapter["configuration"] = ConfigurationJson(DecodeEfuseConfig(area));
  }
  return adapter;
}

// "Dump" pressed on the entry of `board`: the dialog's answer read off the
// screen. Empty when the dialog stopped answering.
std::optional<AdapterDump> DumpOne(OperatorSession& session, const ChosenBoard& board, std::ostream& err) {
  mfc::DialogDriver& driver = session.Driver();
  AdapterDump dump{RunOutcome{board.slot, board.mac, {}, RUN_OUTCOME_FAIL, {}}, {}};
  dump.board.started = RunClock::now();
  if (!driver.SelectEntry(IDC_DEVICE_LIST, board.position) || !driver.WaitIdle()) return std::nullopt;
  driver.Click(IDC_DUMP);
  if (!driver.WaitIdle()) return std::nullopt;
  dump.board.ended = RunClock::now();
  const bool boxes = ReportMessageBoxes(session, err);
  dump.report = MessageText(session);
  dump.board.message = dump.report;
  if (!boxes && ExitByPicture(session) == EXIT_PASS) dump.board.outcome = RUN_OUTCOME_PASS;
  return dump;
}

}  // namespace

int RunDumpCommand(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  ParsedArguments parsed;
  if (const auto code = StartCommand(args, {kDumpOptions}, out, err, parsed)) return *code;
  EntryChoice choice;
  std::string error;
  if (!EntryChoiceFromOptions(parsed, choice, error)) return InputError(err, error);
  if (!CheckWorkFiles({{WORK_SETTINGS, FileUse::Read}}, error)) return InputError(err, error);
  const HostDirectory host(parsed);
  if (!host.Served()) return NoHost(err, host);

  return WorkOnDialog(err, [&](OperatorSession& session) {
    const int position = FindEntry(session, choice, error);
    if (position < 0) return InputError(err, error);

    mfc::DialogDriver& driver = session.Driver();
    // A dump only reads: the "Efuse" click it may need saves nothing.
    session.Dialog().DeferSettingsSaves(true);
    if (!driver.SelectEntry(IDC_DEVICE_LIST, position) || !driver.WaitIdle()) return DialogNotStarted(err);
    // "Dump" is grey in SPI mode (or with no mode chosen) until "Efuse" is
    // clicked; with no adapter listed it stays grey.
    if (!driver.Enabled(IDC_DUMP) && !EnterSettingsAndMode(session, parsed, MODE_EFUSE)) {
      return DialogNotStarted(err);
    }
    const std::vector<ChosenBoard> chosen = ChosenBoards(session, position);
    const bool json = parsed.HasFlag("json");
    if (!driver.Enabled(IDC_DUMP) || chosen.empty()) {
      ReportMessageBoxes(session, err);
      CommandFailed(err, std::string("\"Dump\"") + MSG_BUTTON_DISABLED);
      return EXIT_NOTHING_DONE;
    }
    // "Select All" answers that one adapter is to be chosen: the command
    // line chooses each listed one in turn.
    std::vector<AdapterDump> dumps;
    CommandEnd ended;
    for (const ChosenBoard& board : chosen) {
      const std::optional<AdapterDump> dump = DumpOne(session, board, err);
      if (!dump) return CommandFailed(err, MSG_RUN_NOT_ENDED);
      ended.boards.push_back(BoardEndOf(dump->board.outcome));
      dumps.push_back(*dump);
    }
    const int code = ExitCodeOf(ended);
    if (json) {
      nlohmann::json adapters = nlohmann::json::array();
      for (const AdapterDump& dump : dumps) adapters.push_back(DumpJson(dump));
      PrintJson(out, {{"command", "dump"}, {"outcome", RunOutcomeWord(code)}, {"exitCode", code},
                      {"adapters", adapters}});
    } else if (position != 0) {
      PrintEndingLine(out, dumps.empty() ? std::string() : dumps.front().report);
    } else {
      // Each report under the adapter it belongs to, every one ended.
      for (const AdapterDump& dump : dumps) {
        out << DeviceBaseName(static_cast<unsigned>(dump.board.slot)) << ' ' << dump.board.macBefore << '\n'
            << dump.report;
        if (dump.report.empty() || dump.report.back() != '\n') out << '\n';
      }
      out.flush();
    }
    return code;
  });
}

}  // namespace kd5510
