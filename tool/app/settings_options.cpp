/*
 * Moves option values into a wanted configuration, and the range end into a string of its own.
 * Only --bspi and --mac-end are checked here; the other texts pass through as they are. A refused
 * value is repeated at the end of the error message.
 */
#include "tool/app/settings_options.h"

#include "tool/app/messages.h"

namespace kd5510 {
namespace {

constexpr OptionSpec kSettingsOptions[] = {
    {"mac", OptionKind::Value}, {"manu", OptionKind::Value}, {"pros", OptionKind::Value},
    {"vid", OptionKind::Value}, {"pid", OptionKind::Value},  {"led", OptionKind::Value},
    {"bspi", OptionKind::Value},
};

// An option that was not given leaves the field alone; one given with an empty text overwrites it.
void TakeText(const ParsedArguments& parsed, std::string_view name, std::string& field) {
  if (const std::string* value = parsed.Value(name)) field = *value;
}

}  // namespace

bool MacEndFromOptions(const ParsedArguments& parsed, std::string& macEnd, std::string& error) {
  const std::string* value = parsed.Value("mac-end");
  if (value == nullptr) return true;
  // The length test is needed as well, since an empty text contains no wrong character either.
  const bool hex12 = value->size() == 12 && value->find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
  if (!hex12) {
    error = std::string(MSG_MAC_END_VALUE) + *value;
    return false;
  }
  macEnd = *value;
  return true;
}

std::span<const OptionSpec> SettingsOptions() { return kSettingsOptions; }

bool SettingsFromOptions(const ParsedArguments& parsed, EFUSE_SETTINGS& settings, std::string& error) {
  // Clears whatever the caller's object held, so that fields without an option come out empty.
  settings = EFUSE_SETTINGS{};
  TakeText(parsed, "mac", settings.mac);
  TakeText(parsed, "manu", settings.manu);
  TakeText(parsed, "pros", settings.pros);
  TakeText(parsed, "vid", settings.vid);
  TakeText(parsed, "pid", settings.pid);
  TakeText(parsed, "led", settings.led);
  if (const std::string* bspi = parsed.Value("bspi")) {
    if (*bspi != "0" && *bspi != "1") {
      error = std::string(MSG_BSPI_VALUE) + *bspi;
      return false;
    }
    settings.bspi = *bspi == "1" ? 1 : 0;
  }
  return true;
}

}  // namespace kd5510
