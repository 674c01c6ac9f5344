#include "host/admin_commands.h"

#include "host/options.h"

namespace kd5510::host {

namespace {

using Words = std::vector<std::string>;

struct AdminCommand {
  const char* Word;
  size_t Arguments;  // after the command word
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

// OID queries and sets through the protocol side join here as "query" and
// "set" rows.
constexpr AdminCommand kCommands[] = {
    {"plug", 1, "plug N", RunPlug},
    {"unplug", 1, "unplug N", RunUnplug},
    {"replug", 1, "replug N", RunReplug},
    {"link", 2, "link N up|down", RunLink},
};

}  // namespace

AdminReply RunAdminCommand(DriverHost& host, const std::vector<std::string>& words) {
  if (words.empty()) return {kCtlUsage, "no command\n"};
  for (const AdminCommand& command : kCommands) {
    if (words[0] != command.Word) continue;
    if (words.size() != command.Arguments + 1) return Usage(command.Usage);
    return command.Run(host, words);
  }
  return {kCtlUsage, "unknown command '" + words[0] + "'\n"};
}

}  // namespace kd5510::host
