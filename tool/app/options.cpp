/*
 * Sorts a command's words into positionals, flags and values, checked against the options that
 * command accepts. ParseArguments takes the words one by one from OptionWords, and the commands
 * then query the result through Value and HasFlag. Each value is kept twice: by name, where a
 * later one replaces an earlier, and in order, for options that may repeat.
 */
#include "tool/app/options.h"

#include "common/option_words.h"
#include "tool/app/messages.h"

namespace kd5510 {
namespace {

constexpr std::string_view kHelp = "help";

const OptionSpec* FindOption(std::span<const OptionSpec> accepted, std::string_view name) {
  for (const OptionSpec& spec : accepted) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

// A lone "-" is too short to be an option and becomes a positional.
bool IsOption(const std::string& arg) { return arg.size() > 1 && arg[0] == '-'; }

}  // namespace

// The pointer leads into the map, so it is good only while the parsed arguments live.
const std::string* ParsedArguments::Value(std::string_view name) const {
  auto it = values.find(name);
  return it == values.end() ? nullptr : &it->second;
}

bool ParsedArguments::HasFlag(std::string_view name) const { return flags.find(name) != flags.end(); }

bool ParseArguments(std::span<const std::string> args, std::span<const OptionSpec> accepted,
                    ParsedArguments& parsed, std::string& error) {
  bool optionsEnded = false;
  OptionWords words(std::vector<std::string>(args.begin(), args.end()));
  while (!words.Done()) {
    const OptionWord next = words.Next();
    const std::string& arg = next.word;
    if (optionsEnded || !IsOption(arg)) {
      parsed.positionals.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      parsed.help = true;
      continue;
    }
    if (arg.rfind("--", 0) != 0) {
      error = std::string(MSG_UNKNOWN_OPTION) + arg;
      return false;
    }
    const std::string name = next.name.substr(2);
    // Plain "--help" was taken above, so the name "help" gets here only in a form such as
    // "--help=x", which is refused as unknown.
    const OptionSpec* spec = name == kHelp ? nullptr : FindOption(accepted, name);
    if (spec == nullptr) {
      error = std::string(MSG_UNKNOWN_OPTION) + arg;
      return false;
    }
    if (spec->kind == OptionKind::Flag) {
      if (next.hasValue) {
        error = std::string(MSG_FLAG_TAKES_NO_VALUE) + arg;
        return false;
      }
      parsed.flags.insert(name);
      continue;
    }
    if (next.hasValue) {
      parsed.values[name] = next.value;
      parsed.order.push_back(OptionValue{name, next.value});
      continue;
    }
    std::string value;
    if (!words.TakeValue(&value)) {
      error = std::string(MSG_OPTION_NEEDS_VALUE) + arg;
      return false;
    }
    parsed.values[name] = value;
    parsed.order.push_back(OptionValue{name, value});
  }
  return true;
}

}  // namespace kd5510
