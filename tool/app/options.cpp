#include "tool/app/options.h"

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

bool IsOption(const std::string& arg) { return arg.size() > 1 && arg[0] == '-'; }

}  // namespace

const std::string* ParsedArguments::Value(std::string_view name) const {
  auto it = values.find(name);
  return it == values.end() ? nullptr : &it->second;
}

bool ParsedArguments::HasFlag(std::string_view name) const { return flags.find(name) != flags.end(); }

bool ParseArguments(std::span<const std::string> args, std::span<const OptionSpec> accepted,
                    ParsedArguments& parsed, std::string& error) {
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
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
    const size_t equals = arg.find('=');
    const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    const OptionSpec* spec = name == kHelp ? nullptr : FindOption(accepted, name);
    if (spec == nullptr) {
      error = std::string(MSG_UNKNOWN_OPTION) + arg;
      return false;
    }
    if (spec->kind == OptionKind::Flag) {
      if (equals != std::string::npos) {
        error = std::string(MSG_FLAG_TAKES_NO_VALUE) + arg;
        return false;
      }
      parsed.flags.insert(name);
      continue;
    }
    if (equals != std::string::npos) {
      parsed.values[name] = arg.substr(equals + 1);
      continue;
    }
    if (i + 1 >= args.size()) {
      error = std::string(MSG_OPTION_NEEDS_VALUE) + arg;
      return false;
    }
    parsed.values[name] = args[++i];
  }
  return true;
}

}  // namespace kd5510
