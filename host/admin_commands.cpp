/*
 * Turns the words of one admin request into a call on the DriverHost, and the result into an exit
 * status with text. RunAdminCommand looks up the row of kCommands for the first word, SplitRequest
 * sorts the rest into arguments and options and checks them against that row, and the row's
 * handler parses the values. Parsing comes before the host call, so a malformed value ends in a
 * usage error and leaves the host untouched. Nothing is kept here between requests.
 */
#include "host/admin_commands.h"

#include <algorithm>
#include <cstdio>

#include "common/hex_digits.h"
#include "host/options.h"
#include "host/status_names.h"

namespace kd5510::host {

namespace {

using Words = std::vector<std::string>;

// A command's words: its arguments, and the options given to it by name
// (`--length L` or `--length=L`, anywhere after the command word).
struct Request {
  // Handlers index this without a size check: SplitRequest has made its size equal to the row's
  // Arguments.
  Words arguments;
  // Kept in the order given, repeats included; in RunQuery the last value of a repeated option
  // wins.
  std::vector<std::pair<std::string, std::string>> options;
};

// One row of kCommands. Arguments is an exact count, not a minimum, and Run may read only that
// many entries of Request::arguments.
struct AdminCommand {
  const char* Word;
  size_t Arguments;      // after the command word
  const char* Options;   // the options it takes, separated by blanks; null for none
  const char* Usage;
  AdminReply (*Run)(DriverHost& host, const Request& request);
};

// Adds the line end itself, so messages passed in carry none.
AdminReply UsageError(const std::string& message) { return {kCtlUsage, message + "\n"}; }

// The error text is used only when `done` is false; a successful command prints nothing.
AdminReply Outcome(bool done, const std::string& error) {
  if (done) return {kCtlDone, ""};
  return {kCtlFailed, error + "\n"};
}

// Checks against kMaxChips, not against the number of chips this host runs. `chip` is written only
// on success.
bool ChipIndex(const std::string& text, unsigned* chip, std::string* error) {
  uint32_t value = 0;
  if (!ParseDecimal(text, kMaxChips - 1, &value)) {
    *error = "bad chip index '" + text + "': expected a number from 0 to " +
             std::to_string(kMaxChips - 1);
    return false;
  }
  *chip = value;
  return true;
}

AdminReply RunPlug(DriverHost& host, const Request& request) {
  unsigned chip = 0;
  std::string error;
  if (!ChipIndex(request.arguments[0], &chip, &error)) return UsageError(error);
  const bool done = host.Plug(chip, &error);
  return Outcome(done, error);
}

AdminReply RunUnplug(DriverHost& host, const Request& request) {
  unsigned chip = 0;
  std::string error;
  if (!ChipIndex(request.arguments[0], &chip, &error)) return UsageError(error);
  const bool done = host.Unplug(chip, &error);
  return Outcome(done, error);
}

AdminReply RunReplug(DriverHost& host, const Request& request) {
  unsigned chip = 0;
  std::string error;
  if (!ChipIndex(request.arguments[0], &chip, &error)) return UsageError(error);
  const bool done = host.Replug(chip, &error);
  return Outcome(done, error);
}

AdminReply RunLink(DriverHost& host, const Request& request) {
  unsigned chip = 0;
  std::string error;
  if (!ChipIndex(request.arguments[0], &chip, &error)) return UsageError(error);
  const std::string& state = request.arguments[1];
  // Checked before the host call, because the comparison passed to SetLink would turn every word
  // other than "up" into link down.
  if (state != "up" && state != "down") {
    return UsageError("bad link state '" + state + "': expected up or down");
  }
  const bool done = host.SetLink(chip, state == "up", &error);
  return Outcome(done, error);
}

// The information buffer of a query when no length is given, and the
// largest one taken (its answer, in hex, still fits one reply).
constexpr uint32_t kQueryBufferLength = 4096;
// At this length HexLine gives 2 + 16383 * 3 characters and a line end, 49152 in all, which leaves
// room for the status line within the 64 KiB reply of the admin socket.
constexpr uint32_t kMaxQueryBufferLength = 16384;

// An OID in hex, with or without 0x: 1 to 8 digits.
bool ParseOid(const std::string& text, NDIS_OID* oid, std::string* error) {
  *error = "bad OID '" + text + "': expected hex, 1 to 8 digits, with or without 0x";
  // rfind from position 0 can match only at the start of the text, so this is a prefix test.
  const size_t start = text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0 ? 2 : 0;
  // Digits are counted after the prefix: a bare "0x" or an empty text has none and is refused.
  if (text.size() == start || text.size() - start > 8) return false;
  uint64_t value = 0;
  if (!ParseHexNumber(std::string_view(text).substr(start), 0xFFFFFFFF, &value)) return false;
  *oid = static_cast<NDIS_OID>(value);
  // The message was set up front to serve every early return; left in place, it would still be in
  // the string the handler passes on to the host call.
  error->clear();
  return true;
}

// Bytes as hex pairs, no separators; an empty text is no bytes.
bool ParseHexBytes(const std::string& text, std::vector<UCHAR>* bytes, std::string* error) {
  *error = "bad HEXBYTES '" + text + "': expected hex pairs without separators";
  // An odd count leaves half a byte: "ABC" is refused instead of being padded.
  if (text.size() % 2 != 0) return false;
  // Makes a repeated --data replace the earlier bytes instead of adding to them.
  bytes->clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    uint8_t byte = 0;
    if (!ParseHexByte(text, i, &byte)) return false;
    bytes->push_back(byte);
  }
  error->clear();
  return true;
}

// "status=0x%08X" and, for a failure, the status's name beside it.
std::string StatusText(NDIS_STATUS status) {
  char text[80];
  std::snprintf(text, sizeof text, "status=0x%08X", static_cast<unsigned>(status));
  std::string line = text;
  const char* name = NdisStatusName(status);
  // A status without a known name is shown by number alone. The name joins the string, not the
  // fixed buffer, so its length does not matter.
  if (status != NDIS_STATUS_SUCCESS && name != nullptr) line += std::string(" (") + name + ")";
  return line;
}

// `done` is the word printed before the byte count, not a flag: "written" for a query, "read" for
// a set. A query that wrote four bytes gives "status=0x00000000 written=4 needed=0".
std::string CountsLine(const char* done, const OidAnswer& answer) {
  char counts[64];
  std::snprintf(counts, sizeof counts, " %s=%u needed=%u\n", done, answer.bytesDone,
                answer.bytesNeeded);
  return StatusText(answer.status) + counts;
}

// The miniport's answer: done when it succeeded, a failed command (exit 1)
// with the same line when it did not.
AdminReply OidReply(const OidAnswer& answer, std::string text) {
  return {answer.status == NDIS_STATUS_SUCCESS ? kCtlDone : kCtlFailed, std::move(text)};
}

// The answer bytes as upper-case hex pairs separated by single blanks.
std::string HexLine(const std::vector<UCHAR>& bytes, ULONG count) {
  std::string line;
  // Bounded by the buffer as well as by the reported count, so a count larger than the buffer
  // cannot read past its end. A count of 0 gives an empty line.
  for (ULONG i = 0; i < count && i < bytes.size(); ++i) {
    char pair[4];
    std::snprintf(pair, sizeof pair, i == 0 ? "%02X" : " %02X", bytes[i]);
    line += pair;
  }
  return line + "\n";
}

// query N OID [--length L] [--data HEX]: the information buffer starts
// with the data, for queries that read input bytes.
AdminReply RunQuery(DriverHost& host, const Request& request) {
  unsigned chip = 0;
  NDIS_OID oid = 0;
  uint32_t length = kQueryBufferLength;
  std::vector<UCHAR> data;
  std::string error;
  if (!ChipIndex(request.arguments[0], &chip, &error) ||
      !ParseOid(request.arguments[1], &oid, &error)) {
    return UsageError(error);
  }
  // SplitRequest let through only the options of this command's row, so a name other than --data
  // is --length here. A new option in the row needs its own branch.
  for (const auto& [name, value] : request.options) {
    if (name == "--data") {
      // The parser's own message speaks of HEXBYTES, the argument of `set`, so it is replaced by
      // one that names the option.
      if (!ParseHexBytes(value, &data, &error)) {
        return UsageError("bad --data '" + value + "': expected hex pairs without separators");
      }
    } else if (!ParseDecimal(value, kMaxQueryBufferLength, &length)) {
      return UsageError("bad " + name + " '" + value + "': expected a number from 0 to " +
                        std::to_string(kMaxQueryBufferLength));
    }
  }
  // Compared after the loop because the options come in either order. The copy below relies on it:
  // "--length 2 --data 010203" has 3 bytes for a buffer of 2 and is refused.
  if (data.size() > length) {
    return UsageError("--data holds " + std::to_string(data.size()) +
                      " bytes, more than the buffer of " + std::to_string(length));
  }
  // Zero filled, so the bytes behind the given data have a known value when the query starts.
  std::vector<UCHAR> buffer(length, 0);
  std::copy(data.begin(), data.end(), buffer.begin());
  OidAnswer answer;
  // False means there is no answer to print, only `error`. A query answered with a failure status
  // goes on and prints its status line.
  if (!host.QueryOid(chip, oid, &buffer, &answer, &error)) return Outcome(false, error);
  std::string text = CountsLine("written", answer);
  // After a failure only the counts are shown; `needed` can then tell the user which --length to
  // try.
  if (answer.status == NDIS_STATUS_SUCCESS) text += HexLine(buffer, answer.bytesDone);
  return OidReply(answer, text);
}

// set N OID HEXBYTES
AdminReply RunSet(DriverHost& host, const Request& request) {
  unsigned chip = 0;
  NDIS_OID oid = 0;
  std::vector<UCHAR> buffer;
  std::string error;
  // Stops at the first bad word, so `error` describes that one. An empty HEXBYTES word is accepted
  // and sets zero bytes.
  if (!ChipIndex(request.arguments[0], &chip, &error) ||
      !ParseOid(request.arguments[1], &oid, &error) ||
      !ParseHexBytes(request.arguments[2], &buffer, &error)) {
    return UsageError(error);
  }
  OidAnswer answer;
  if (!host.SetOid(chip, oid, &buffer, &answer, &error)) return Outcome(false, error);
  return OidReply(answer, CountsLine("read", answer));
}

// list: one line per adapter.
AdminReply RunList(DriverHost& host, const Request& /*request*/) {
  std::string text;
  for (const AdapterListing& entry : host.ListAdapters()) {
    char line[160];
    // Stays "-" while the address is not known; a formatted address takes 17 characters and the
    // NUL.
    char address[20] = "-";
    if (entry.addressKnown) {
      std::snprintf(address, sizeof address, "%02x:%02x:%02x:%02x:%02x:%02x", entry.address[0],
                    entry.address[1], entry.address[2], entry.address[3], entry.address[4],
                    entry.address[5]);
    }
    // A missing value is printed as "-", so the fields after it keep their place in the line.
    std::snprintf(line, sizeof line, "chip %-2u %-10s %04X:%04X %s link %-4s %s%s\n", entry.chip,
                  entry.controlDevice.empty() ? "-" : entry.controlDevice.c_str(),
                  entry.ids.vendor, entry.ids.product, address, entry.linkUp ? "up" : "down",
                  entry.interfaceName.empty() ? "-" : entry.interfaceName.c_str(),
                  entry.interfaceGone ? " (gone)" : "");
    text += line;
  }
  return {kCtlDone, text};
}

// Searched from the top, the first equal word wins. The count in a row must cover the highest
// argument index its handler reads.
constexpr AdminCommand kCommands[] = {
    {"list", 0, nullptr, "list", RunList},
    {"plug", 1, nullptr, "plug N", RunPlug},
    {"unplug", 1, nullptr, "unplug N", RunUnplug},
    {"replug", 1, nullptr, "replug N", RunReplug},
    {"link", 2, nullptr, "link N up|down", RunLink},
    {"query", 2, "--length --data", "query N OID [--length L] [--data HEX]", RunQuery},
    {"set", 3, nullptr, "set N OID HEXBYTES", RunSet},
};

bool TakesOption(const AdminCommand& command, const std::string& name) {
  if (command.Options == nullptr) return false;
  // Blanks around both the list and the name keep a part of a name, such as "--len", from matching
  // "--length".
  const std::string options = std::string(" ") + command.Options + " ";
  return options.find(" " + name + " ") != std::string::npos;
}

// Splits the words after the command word into arguments and options.
// False with `error` set for an option the command does not take or one
// without its value.
bool SplitRequest(const AdminCommand& command, const Words& words, Request* request,
                  std::string* error) {
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& word = words[i];
    // Every word that begins with two dashes counts as an option, so a plain argument cannot begin
    // that way.
    if (word.rfind("--", 0) != 0) {
      request->arguments.push_back(word);
      continue;
    }
    const size_t equals = word.find('=');
    // Without an equals sign `equals` is npos, and substr returns the whole word.
    const std::string name = word.substr(0, equals);
    if (!TakesOption(command, name)) {
      *error = std::string(command.Word) + " takes no option '" + name + "' (usage: " +
               command.Usage + ")";
      return false;
    }
    if (equals != std::string::npos) {
      // Only the first equals sign splits, so the value may contain more of them; it may also be
      // empty, which is left to the handler's parser.
      request->options.emplace_back(name, word.substr(equals + 1));
    } else if (i + 1 < words.size()) {
      // Steps over the next word so that it is not read again as an argument. It is taken whatever
      // it looks like: in "--length --data 00" the value of --length is "--data".
      request->options.emplace_back(name, words[++i]);
    } else {
      *error = "option " + name + " needs a value";
      return false;
    }
  }
  // Counted only after the loop, since options may stand between the arguments.
  if (request->arguments.size() < command.Arguments) {
    *error = std::string(command.Word) + " needs more arguments (usage: " + command.Usage + ")";
    return false;
  }
  // The entry at index Arguments is the first surplus word, and it exists because the size is
  // larger.
  if (request->arguments.size() > command.Arguments) {
    *error = "unexpected argument '" + request->arguments[command.Arguments] + "' (usage: " +
             command.Usage + ")";
    return false;
  }
  return true;
}

}  // namespace

AdminReply RunAdminCommand(DriverHost& host, const std::vector<std::string>& words) {
  if (words.empty()) return {kCtlUsage, "no command\n"};
  for (const AdminCommand& command : kCommands) {
    // The command word must match exactly, case included; there are no abbreviations.
    if (words[0] != command.Word) continue;
    Request request;
    std::string error;
    if (!SplitRequest(command, words, &request, &error)) return UsageError(error);
    return command.Run(host, request);
  }
  return {kCtlUsage, "unknown command '" + words[0] + "'\n"};
}

}  // namespace kd5510::host
