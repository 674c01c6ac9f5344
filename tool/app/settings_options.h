// The settings options, named after the settings keys, shared by every
// command that takes a wanted configuration.
#pragma once

#include <span>
#include <string>

#include "tool/app/options.h"
#include "tool/efuse/efuse_config.h"

namespace kd5510 {

// --mac --manu --pros --vid --pid --led --bspi
std::span<const OptionSpec> SettingsOptions();

// The wanted configuration the options give: texts exactly as typed (the
// hex readings take what they can), settings not given empty, bspi 0.
// Returns false with a one-line `error` for a --bspi other than 0 or 1.
bool SettingsFromOptions(const ParsedArguments& parsed, EFUSE_SETTINGS& settings, std::string& error);

// --mac-end HEX12, the last address a run may burn: `macEnd` is left as it
// is when the option is not given. Returns false with a one-line `error`
// for a value that is not 12 hex digits.
bool MacEndFromOptions(const ParsedArguments& parsed, std::string& macEnd, std::string& error);

}  // namespace kd5510
