// Option parsing shared by the commands: `--name VALUE`, `--name=VALUE`
// and `--name` flags, positional arguments, `--` ends the options. Each
// command says which options it accepts; `--help` is accepted everywhere.
#pragma once

#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kd5510 {

enum class OptionKind { Value, Flag };

struct OptionSpec {
  std::string_view name;  // without the leading "--"
  OptionKind kind;
};

struct OptionValue {
  std::string name;
  std::string value;
};

struct ParsedArguments {
  std::vector<std::string> positionals;
  std::map<std::string, std::string, std::less<>> values;  // the last one given wins
  std::vector<OptionValue> order;  // every value option given, in the order given
  std::set<std::string, std::less<>> flags;
  bool help = false;

  const std::string* Value(std::string_view name) const;
  bool HasFlag(std::string_view name) const;
};

// Fills `parsed`; on an unknown option, a value option without its value or
// a flag given a value, returns false with a one-line `error`.
bool ParseArguments(std::span<const std::string> args, std::span<const OptionSpec> accepted,
                    ParsedArguments& parsed, std::string& error);

}  // namespace kd5510
