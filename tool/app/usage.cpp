/*
 * Writes the help, version and error texts to the stream the caller chooses. The command list
 * comes from Commands(), so a new entry there shows up by itself, while the options and exit codes
 * are fixed text that has to be kept in step by hand. UsageError and InputError both return
 * EXIT_USAGE, so a command can return their result directly.
 */
#include "tool/app/usage.h"

#include <algorithm>
#include <ostream>
#include <string>

#include "common/device_dir.h"
#include "common/version.h"
#include "tool/app/commands.h"
#include "tool/app/exit_codes.h"
#include "tool/app/messages.h"
#include "tool/shell/efuse_dialog_template.h"

namespace kd5510 {
namespace {

// Where the summaries start, counted from the beginning of the line and including the two-space
// indent.
constexpr size_t kCommandColumn = 28;

}  // namespace

void PrintUsage(std::ostream& out) {
  out << "usage: " << TOOL_NAME << " COMMAND [ARGUMENTS]\n\ncommands:\n";
  for (const CommandInfo& command : Commands()) {
    std::string head = "  " + std::string(command.name) + " " + std::string(command.arguments);
    // A long synopsis gets its summary on the next line.
    if (head.size() >= kCommandColumn) head += "\n";
    // A head of 20 characters gets 8 spaces; one of 28 or more already ends in a line end and gets
    // a full 28. Without that line end the unsigned subtraction would wrap for a longer head.
    // `head` begins with the indent, so back() has a character to look at.
    out << head << std::string(head.back() == '\n' ? kCommandColumn : kCommandColumn - head.size(), ' ')
        << command.summary << '\n';
  }
  // One run of joined literals, aligned by hand. It is interrupted only for
  // DeviceDirectoryRuleText(), which supplies the wording of the directory rule; the text after it
  // continues on the same line, so a line end at the close of that wording would break the
  // sentence.
  out << "\nsettings (program, save: those not given stay as ./MPConf.ini holds them;\n"
         "          preview: those not given are empty texts, bspi 0):\n"
         "  --mac HEX12 --manu TEXT --pros TEXT --vid HEX4 --pid HEX4 --led HEX4 --bspi 0|1\n"
         "\n"
         "  --reburn   program --mode efuse: burn also adapters that hold a burned MAC\n"
         "  --finish   program --mode efuse: give a half-burned adapter the rest of its\n"
         "             records, with the address it holds\n"
         "  --jobs N   program: serve up to N (1..64) of the chosen adapters at once;\n"
         "             --device and --slot may be given several times for a list\n"
         "  --dry-run  program --mode efuse: show what a run would write, write nothing\n"
         "  --mac-end HEX12\n"
         "             program --mode efuse: the last address a run may burn\n"
         "  --json     search, dump, program, ledger report: the result as one JSON document\n"
         "  --device-dir DIR\n"
         "             search, program, dump, save: where kd5510d serves the control devices\n"
         "  --ledger URL\n"
         "             program --mode efuse: take each address from this ledger (this run\n"
         "             only; ledger=URL in ./MPConf.ini names one for every run there);\n"
         "             program --mode spi: record each flash run there\n"
         "  --first HEX12, --last HEX12\n"
         "             ledger init: the block of addresses the stations share\n"
         "  --station NAME\n"
         "             ledger report: only this station's rows; ledger import: whose\n"
         "             logs these are (default: this host's name)\n"
         "             program: the name its boards are recorded under (the same default)\n"
         "  --since TIME\n"
         "             ledger report: only rows from this UTC time on (2026-12-15T06:00Z)\n"
         "  URL        ledger: sqlite:PATH, postgresql://... or a libpq key=value string;\n"
         "             a password in it is never printed\n"
         "  --help     show this text\n"
         "  --version  print the version\n"
         "\n"
         "The adapters come from a running kd5510d. Its control devices KDUSBNET00..0F\n"
         "and its admin socket kd5510d.ctl are looked for in --device-dir DIR, else in\n"
      << DeviceDirectoryRuleText()
      << " (an empty\n"
         "variable counts as unset); kd5510d uses the same rule. Progress lines go to\n"
         "stdout as the run shows them; on a terminal a progress bar goes to stderr.\n"
         "Ctrl-C stops a run as \"Exit\" does (exit 130).\n"
         "\n"
         "exit codes: 0 pass, 1 fail (also: no kd5510d running), 2 usage or input error,\n"
         "            4 busy (also: the ledger busy or unreachable), 130 interrupted\n";
}

// Adds the hint about the help text, which InputError leaves out.
int UsageError(std::ostream& err, std::string_view message) {
  err << TOOL_NAME << ": " << message << '\n' << MSG_TRY_HELP << '\n';
  return EXIT_USAGE;
}

// The caption is the constant from the dialog's template header, so the window title printed here
// changes along with it.
void PrintVersion(std::ostream& out) {
  out << TOOL_NAME << ' ' << ProductVersion() << '\n'
      << "window: \"" << EFUSE_DIALOG_CAPTION << "\"\n";
}

// Serves where the command was understood but a value or a work file was refused, as when a search
// cannot use the settings file.
int InputError(std::ostream& err, std::string_view message) {
  err << TOOL_NAME << ": " << message << '\n';
  return EXIT_USAGE;
}

}  // namespace kd5510
