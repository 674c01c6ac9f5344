// ledger init|report|import URL ...: the address ledger that many stations
// share. Every message that names the ledger names it without a password.
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <ostream>
#include <tuple>
#include <vector>

#include "tool/app/command_start.h"
#include "tool/app/commands.h"
#include "tool/app/exit_codes.h"
#include "tool/app/json_output.h"
#include "tool/app/ledger_logs.h"
#include "tool/app/ledger_report_output.h"
#include "tool/app/messages.h"
#include "tool/app/usage.h"
#include "tool/ledger/address_ledger.h"
#include "tool/ledger/ledger_text.h"
#include "tool/operations/board_address.h"

namespace kd5510 {
namespace {

// The options of all subcommands together, since ParseArguments runs before the subcommand is
// known. RunLedgerCommand then refuses those that the chosen subcommand does not list.
constexpr OptionSpec kLedgerOptions[] = {
    {"first", OptionKind::Value}, {"last", OptionKind::Value},  {"json", OptionKind::Flag},
    {"station", OptionKind::Value}, {"since", OptionKind::Value},
};

struct Subcommand {
  std::string_view name;
  std::vector<std::string_view> options;  // of kLedgerOptions
  bool manyPositionals;                   // import: URL and one or more logs
};

// A name added here also needs its own branch at the end of RunLedgerCommand: whatever is neither
// init nor report goes to RunImport there. Its options must stand in kLedgerOptions too, or
// parsing does not know them.
const Subcommand kSubcommands[] = {
    {"init", {"first", "last"}, false},
    {"report", {"json", "station", "since"}, false},
    {"import", {"station"}, true},
};

// Busy and unreachable pass with a second try; the rest needs a look.
int ExitCodeOf(LedgerStatus status) {
  switch (status) {
    case LedgerStatus::Ok: return EXIT_PASS;
    case LedgerStatus::Busy:
    case LedgerStatus::Unreachable: return EXIT_BUSY;
    default: return EXIT_FAIL;
  }
}

int LedgerFailed(std::ostream& err, LedgerStatus status, const std::string& cause) {
  err << TOOL_NAME << ": " << cause << '\n';
  return ExitCodeOf(status);
}

std::string HostName() {
  // Zeroed, and offered to gethostname one byte short, so the text stays terminated even when a
  // long name fills the buffer.
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "unknown";
  return name;
}

// A block every address of which a board may carry: one first byte, even,
// and not the all-zero address.
bool BlockFromOptions(const ParsedArguments& parsed, LedgerBlock& block, std::string& error) {
  const std::string* first = parsed.Value("first");
  const std::string* last = parsed.Value("last");
  if (first == nullptr || last == nullptr) {
    error = "ledger init needs --first HEX12 and --last HEX12";
    return false;
  }
  // The tuples point into the block, so MacNumber writes the ends straight into it. After a false
  // return the block may be half filled and must not be used.
  for (const auto& [name, text, value] : {std::tuple{"--first", first, &block.first}, std::tuple{"--last", last, &block.last}}) {
    if (!MacNumber(*text, *value)) {
      error = std::string(name) + " must be 12 hex digits, not: \"" + *text + "\"";
      return false;
    }
    // Runs on each end only after MacNumber took the text. It judges the two ends alone; the
    // addresses between them are covered by the first-byte comparison below.
    if (const AddressFault fault = BoardAddressFault(*text); fault != AddressFault::None) {
      error = std::string(name) + " " + *text + " is no address a board may get" + AddressFaultText(fault);
      return false;
    }
  }
  // Equal ends pass: they make a block of one address.
  if (block.first > block.last) {
    error = "--last " + MacText(block.last) + " lies below --first " + MacText(block.first);
    return false;
  }
  // Shifting a 48-bit address right by 40 leaves its first byte. From 00FFFFFFFFFF to 020000000000
  // both ends have an even first byte, yet 010000000000 and the rest of the 01 range, group
  // addresses, lie between them; 00 against 02 refuses the block.
  if ((block.first >> 40) != (block.last >> 40)) {
    error = "the block " + MacText(block.first) + "-" + MacText(block.last) +
            " crosses its first byte and so holds group addresses: give one block per first byte";
    return false;
  }
  return true;
}

int RunInit(const std::string& url, AddressLedger& ledger, const ParsedArguments& parsed, std::ostream& out,
            std::ostream& err) {
  LedgerBlock block;
  std::string error;
  if (!BlockFromOptions(parsed, block, error)) return InputError(err, error);
  if (const LedgerStatus status = ledger.Init(block.first, block.last, error); status != LedgerStatus::Ok) {
    return LedgerFailed(err, status, error);
  }
  // Both ends belong to the block, hence the + 1: 020000000010 to 02000000001F is 16 addresses.
  out << "ledger " << PrintableLedgerUrl(url) << ": block " << MacText(block.first) << "-" << MacText(block.last)
      << " (" << block.last - block.first + 1 << " addresses) added\n";
  return EXIT_PASS;
}

int RunReport(const std::string& url, AddressLedger& ledger, const ParsedArguments& parsed, std::ostream& out,
              std::ostream& err) {
  // An option not given leaves its filter field as constructed. The station is taken as typed,
  // while the time is stored only in the form NormalizeLedgerTime gives it.
  ReportFilter filter;
  if (const std::string* station = parsed.Value("station")) filter.station = *station;
  if (const std::string* since = parsed.Value("since")) {
    if (!NormalizeLedgerTime(*since, filter.since)) {
      return InputError(err, "--since takes a UTC time such as 2026-12-15 or 2026-12-15T06:46:56Z, not: \"" +
                                 *since + "\"");
    }
  }
  LedgerReport report;
  std::string cause;
  if (const LedgerStatus status = ledger.Report(filter, report, cause); status != LedgerStatus::Ok) {
    return LedgerFailed(err, status, cause);
  }
  if (parsed.HasFlag("json")) {
    PrintJson(out, LedgerReportJson(PrintableLedgerUrl(url), report));
  } else {
    PrintLedgerReport(out, report);
  }
  return EXIT_PASS;
}

int RunImport(AddressLedger& ledger, const ParsedArguments& parsed, std::ostream& out, std::ostream& err) {
  std::vector<LoggedBurn> burns;
  std::string error;
  // Position 0 is the URL, as RunLedgerCommand has removed the subcommand's name, so the logs
  // start at 1. Every file is read into the one list before Import is called: a single unreadable
  // log ends the command with nothing imported from the others.
  for (size_t i = 1; i < parsed.positionals.size(); ++i) {
    if (!ReadLoggedBurns(parsed.positionals[i], burns, error)) return InputError(err, error);
  }
  const std::string* station = parsed.Value("station");
  ImportResult result;
  // All the burns go in with one call and under one station name, whichever log they came from.
  // Without --station that is this computer's name, so logs carried over from another station need
  // the option to be booked under their own.
  if (const LedgerStatus status = ledger.Import(burns, station ? *station : HostName(), result, error);
      status != LedgerStatus::Ok) {
    return LedgerFailed(err, status, error);
  }
  out << "imported " << result.imported << " of " << burns.size() << " SUCCESS lines (" << result.alreadyImported
      << " imported before, " << result.outsideBlocks << " outside the ledger's blocks, "
      << result.conflicts.size() << " conflicts)\n";
  for (const ImportConflict& conflict : result.conflicts) {
    err << TOOL_NAME << ": conflict: " << conflict.mac << " " << conflict.cause << '\n';
  }
  // One conflict is enough for exit code 1, even when other lines were imported; lines imported
  // before or outside the blocks do not change the code.
  return result.conflicts.empty() ? EXIT_PASS : EXIT_FAIL;
}

}  // namespace

// Checks the command line from the general to the particular (syntax, subcommand, its options,
// number of arguments, URL) and opens the ledger only when all of that holds. The values of
// --first, --last and --since and the log files are checked later by the Run functions, with the
// ledger already open.
int RunLedgerCommand(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  ParsedArguments parsed;
  std::string error;
  if (!ParseArguments(args, kLedgerOptions, parsed, error)) return UsageError(err, error);
  if (parsed.help) {
    PrintUsage(out);
    return EXIT_PASS;
  }
  if (parsed.positionals.empty()) return UsageError(err, "ledger needs init, report or import");
  // A copy, not a reference: the erase below moves the URL into position 0, and the name is still
  // needed for the messages and the dispatch.
  const std::string what = parsed.positionals[0];
  parsed.positionals.erase(parsed.positionals.begin());
  const Subcommand* sub = nullptr;
  for (const Subcommand& candidate : kSubcommands) {
    if (candidate.name == what) sub = &candidate;
  }
  if (sub == nullptr) return UsageError(err, "unknown ledger command: " + what);
  // Catches an option that is known but belongs to another subcommand, such as --station with
  // init. Options with a value and flags are kept apart by the parser, so each kind has its own
  // loop.
  for (const auto& [name, value] : parsed.values) {
    if (std::find(sub->options.begin(), sub->options.end(), name) == sub->options.end()) {
      return UsageError(err, "ledger " + what + " takes no --" + name);
    }
  }
  for (const std::string& flag : parsed.flags) {
    if (std::find(sub->options.begin(), sub->options.end(), flag) == sub->options.end()) {
      return UsageError(err, "ledger " + what + " takes no --" + flag);
    }
  }
  if (parsed.positionals.empty()) return UsageError(err, "ledger " + what + " needs the ledger URL");
  if (sub->manyPositionals && parsed.positionals.size() < 2) {
    return UsageError(err, "ledger import needs at least one log.txt after the URL");
  }
  // Position 0 is the URL by now, so the first argument too many is position 1.
  if (!sub->manyPositionals && parsed.positionals.size() > 1) {
    return UsageError(err, std::string(MSG_UNEXPECTED_ARGUMENT) + parsed.positionals[1]);
  }
  const std::string& url = parsed.positionals[0];
  if (!IsLedgerUrl(url)) {
    // Even a text that is no ledger URL goes through PrintableLedgerUrl, as a mistyped one may
    // still hold a password.
    return UsageError(err, "no ledger is named by " + PrintableLedgerUrl(url) +
                               ": give sqlite:PATH, postgresql://... or a libpq key=value string");
  }

  std::unique_ptr<AddressLedger> ledger;
  if (const LedgerStatus status = OpenLedger(url, ledger, error); status != LedgerStatus::Ok) {
    return LedgerFailed(err, status, error);
  }
  if (what == "init") return RunInit(url, *ledger, parsed, out, err);
  if (what == "report") return RunReport(url, *ledger, parsed, out, err);
  // Only import is left here, since a name outside kSubcommands was refused above.
  return RunImport(*ledger, parsed, out, err);
}

}  // namespace kd5510
