// dump [--all | --device MAC | --slot N]: "Dump" on the chosen entry.
#include <ostream>
#include <string>
#include <vector>

#include "common/device_names.h"

#include "tool/app/command_start.h"
#include "tool/app/commands.h"
#include "tool/app/console.h"
#include "tool/app/exit_codes.h"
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

// The dump as one document: the adapter, the outcome, the message and,
// when the report shows an area, the configuration it decodes to.
nlohmann::json DumpJson(OperatorSession& session, int position, int code) {
  const std::vector<std::string> entries = session.Driver().Entries(IDC_DEVICE_LIST);
  const int slot = session.Dialog().SlotOfListEntry(position);
  const std::string mac = position > 0 && static_cast<size_t>(position) < entries.size() ? entries[position] : "";
  const std::string message = MessageText(session);
  nlohmann::json adapter = {
      {"device", slot == NO_ADAPTER ? nlohmann::json() : nlohmann::json(DeviceBaseName(static_cast<unsigned>(slot)))},
      {"macBefore", mac},
      {"macAfter", mac},
      {"outcome", code == EXIT_PASS ? "pass" : "fail"},
      {"message", message},
  };
  EfuseArea area{};
  if (code == EXIT_PASS && AreaFromReport(message, area)) {
    adapter["area"] = HexPairsSpaced(area);
    adapter["configuration"] = ConfigurationJson(DecodeEfuseConfig(area));
  }
  return {{"command", "dump"}, {"adapters", nlohmann::json::array({adapter})}};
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
    if (!driver.Enabled(IDC_DUMP) || driver.Entries(IDC_DEVICE_LIST).size() <= 1) {
      ReportMessageBoxes(session, err);
      return CommandFailed(err, std::string("\"Dump\"") + MSG_BUTTON_DISABLED);
    }
    driver.Click(IDC_DUMP);
    if (!driver.WaitIdle()) return CommandFailed(err, MSG_RUN_NOT_ENDED);
    const bool boxes = ReportMessageBoxes(session, err);
    const int code = boxes ? EXIT_FAIL : ExitByPicture(session);
    if (parsed.HasFlag("json")) {
      PrintJson(out, DumpJson(session, position, code));
    } else {
      PrintEndingLine(out, MessageText(session));
    }
    return code;
  });
}

}  // namespace kd5510
