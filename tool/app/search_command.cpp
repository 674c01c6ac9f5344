// search: one line per listed adapter, its control device and MAC text.
#include <ostream>

#include "common/device_names.h"
#include "tool/app/command_start.h"
#include "tool/app/commands.h"
#include "tool/app/exit_codes.h"
#include "tool/app/host_directory.h"
#include "tool/app/messages.h"
#include "tool/app/json_output.h"
#include "tool/app/usage.h"
#include "tool/app/work_files.h"
#include "tool/shell/dialog_ids.h"

namespace kd5510 {
namespace {

constexpr OptionSpec kSearchOptions[] = {{"json", OptionKind::Flag}, {"device-dir", OptionKind::Value}};

}  // namespace

// Options, the settings file and the host are checked in that order before a dialog is started,
// and each failure returns its own exit code. After that the code depends only on whether an
// adapter was listed.
int RunSearchCommand(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  ParsedArguments parsed;
  if (const auto code = StartCommand(args, {kSearchOptions}, out, err, parsed)) return *code;
  std::string error;
  if (!CheckWorkFiles({{WORK_SETTINGS, FileUse::Read}}, error)) return InputError(err, error);

  const bool json = parsed.HasFlag("json");
  const HostDirectory host(parsed);
  if (!host.Served()) return NoHost(err, host);
  return WorkOnDialog(err, [&out, &err, &host, json](OperatorSession& session) {
    // Entry 0 is "Select All"; each later one is the adapter the search
    // listed at that position.
    const std::vector<std::string> entries = session.Driver().Entries(IDC_DEVICE_LIST);
    // Counts adapters and not list entries: a list whose entries all lack a slot ends as nothing
    // found.
    int listed = 0;
    nlohmann::json adapters = nlohmann::json::array();
    // Starting at 1 also covers an empty list, for which the loop does not run.
    for (size_t position = 1; position < entries.size(); ++position) {
      const int slot = session.Dialog().SlotOfListEntry(static_cast<int>(position));
      if (slot == NO_ADAPTER) continue;
      if (json) {
        adapters.push_back({{"device", DeviceBaseName(static_cast<unsigned>(slot))}, {"mac", entries[position]}});
      } else {
        out << DeviceBaseName(static_cast<unsigned>(slot)) << ' ' << entries[position] << '\n';
      }
      ++listed;
    }
    // Written even when no adapter was found, so a reader of stdout still gets a document, with an
    // empty `adapters` array, while the explanation goes to stderr.
    if (json) PrintJson(out, {{"command", "search"}, {"adapters", adapters}});
    if (listed > 0) return EXIT_PASS;
    err << TOOL_NAME << ": " << MSG_NONE_LISTED << host.Path() << MSG_NONE_LISTED_END << '\n';
    return EXIT_NOTHING_DONE;
  });
}

}  // namespace kd5510
