#include "host/admin_commands.h"

#include <cstdio>

#include "host/options.h"

namespace kd5510::host {

namespace {

using Words = std::vector<std::string>;

struct AdminCommand {
  const char* Word;
  size_t Arguments;          // after the command word
  size_t OptionalArguments;  // that may follow them
  const char* Usage;
  AdminReply (*Run)(DriverHost& host, const Words& words);
};

AdminReply Usage(const char* usage) { return {kCtlUsage, std::string("usage: ") + usage + "\n"}; }

AdminReply Outcome(bool done, const std::string& error) {
  if (done) return {kCtlDone, ""};
  return {kCtlFailed, error + "\n"};
}

bool ChipIndex(const std::string& text, unsigned* chip) {
  uint32_t value = 0;
  if (!ParseDecimal(text, kMaxChips - 1, &value)) return false;
  *chip = value;
  return true;
}

AdminReply RunPlug(DriverHost& host, const Words& words) {
  unsigned chip = 0;
  if (!ChipIndex(words[1], &chip)) return Usage("plug N");
  std::string error;
  const bool done = host.Plug(chip, &error);
  return Outcome(done, error);
}

AdminReply RunUnplug(DriverHost& host, const Words& words) {
  unsigned chip = 0;
  if (!ChipIndex(words[1], &chip)) return Usage("unplug N");
  std::string error;
  const bool done = host.Unplug(chip, &error);
  return Outcome(done, error);
}

AdminReply RunReplug(DriverHost& host, const Words& words) {
  unsigned chip = 0;
  if (!ChipIndex(words[1], &chip)) return Usage("replug N");
  std::string error;
  const bool done = host.Replug(chip, &error);
  return Outcome(done, error);
}

AdminReply RunLink(DriverHost& host, const Words& words) {
  unsigned chip = 0;
  if (!ChipIndex(words[1], &chip) || (words[2] != "up" && words[2] != "down")) {
    return Usage("link N up|down");
  }
  std::string error;
  const bool done = host.SetLink(chip, words[2] == "up", &error);
  return Outcome(done, error);
}

// The information buffer of a query when no length is given, and the
// largest one taken (its answer, in hex, still fits one reply).
constexpr uint32_t kQueryBufferLength = 4096;
constexpr uint32_t kMaxQueryBufferLength = 16384;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An OID in hex, with or without 0x: 1 to 8 digits.
bool ParseOid(const std::string& text, NDIS_OID* oid) {
  const size_t start = text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0 ? 2 : 0;
  if (text.size() == start || text.size() - start > 8) return false;
  NDIS_OID value = 0;
  for (size_t i = start; i < text.size(); ++i) {
    const int digit = HexDigit(text[i]);
    if (digit < 0) return false;
    value = value << 4 | static_cast<NDIS_OID>(digit);
  }
  *oid = value;
  return true;
}

// Bytes as hex pairs, no separators; an empty text is no bytes.
bool ParseHexBytes(const std::string& text, std::vector<UCHAR>* bytes) {
  if (text.size() % 2 != 0) return false;
  bytes->clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = HexDigit(text[i]);
    const int low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes->push_back(static_cast<UCHAR>(high << 4 | low));
  }
  return true;
}

std::string CountsLine(const char* done, const OidAnswer& answer) {
  char line[96];
  std::snprintf(line, sizeof line, "status=0x%08X %s=%u needed=%u\n",
                static_cast<unsigned>(answer.status), done, answer.bytesDone,
                answer.bytesNeeded);
  return line;
}

// The answer bytes as upper-case hex pairs separated by single blanks.
std::string HexLine(const std::vector<UCHAR>& bytes, ULONG count) {
  std::string line;
  for (ULONG i = 0; i < count && i < bytes.size(); ++i) {
    char pair[4];
    std::snprintf(pair, sizeof pair, i == 0 ? "%02X" : " %02X", bytes[i]);
    line += pair;
  }
  return line + "\n";
}

// query N OID [--length L]. Any answer of the miniport, failures
// included, is a done command: the status line says what it was.
AdminReply RunQuery(DriverHost& host, const Words& words) {
  constexpr char kUsage[] = "query N OID [--length L]";
  unsigned chip = 0;
  NDIS_OID oid = 0;
  uint32_t length = kQueryBufferLength;
  if (!ChipIndex(words[1], &chip) || !ParseOid(words[2], &oid)) return Usage(kUsage);
  if (words.size() == 5 &&
      (words[3] != "--length" || !ParseDecimal(words[4], kMaxQueryBufferLength, &length))) {
    return Usage(kUsage);
  }
  std::vector<UCHAR> buffer(length, 0);
  OidAnswer answer;
  std::string error;
  if (!host.QueryOid(chip, oid, &buffer, &answer, &error)) return Outcome(false, error);
  std::string text = CountsLine("written", answer);
  if (answer.status == NDIS_STATUS_SUCCESS) text += HexLine(buffer, answer.bytesDone);
  return {kCtlDone, text};
}

// set N OID HEXBYTES
AdminReply RunSet(DriverHost& host, const Words& words) {
  unsigned chip = 0;
  NDIS_OID oid = 0;
  std::vector<UCHAR> buffer;
  if (!ChipIndex(words[1], &chip) || !ParseOid(words[2], &oid) ||
      !ParseHexBytes(words[3], &buffer)) {
    return Usage("set N OID HEXBYTES");
  }
  OidAnswer answer;
  std::string error;
  if (!host.SetOid(chip, oid, &buffer, &answer, &error)) return Outcome(false, error);
  return {kCtlDone, CountsLine("read", answer)};
}

constexpr AdminCommand kCommands[] = {
    {"plug", 1, 0, "plug N", RunPlug},
    {"unplug", 1, 0, "unplug N", RunUnplug},
    {"replug", 1, 0, "replug N", RunReplug},
    {"link", 2, 0, "link N up|down", RunLink},
    {"query", 2, 2, "query N OID [--length L]", RunQuery},
    {"set", 3, 0, "set N OID HEXBYTES", RunSet},
};

}  // namespace

AdminReply RunAdminCommand(DriverHost& host, const std::vector<std::string>& words) {
  if (words.empty()) return {kCtlUsage, "no command\n"};
  for (const AdminCommand& command : kCommands) {
    if (words[0] != command.Word) continue;
    const size_t arguments = words.size() - 1;
    if (arguments != command.Arguments &&
        arguments != command.Arguments + command.OptionalArguments) {
      return Usage(command.Usage);
    }
    return command.Run(host, words);
  }
  return {kCtlUsage, "unknown command '" + words[0] + "'\n"};
}

}  // namespace kd5510::host
