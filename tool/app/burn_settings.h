// The settings a burn writes, checked before anything runs: what the chip
// would hold must be exactly what the operator meant, never a reading of
// a malformed text.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "tool/app/options.h"
#include "tool/efuse/efuse_config.h"

namespace kd5510 {

// Names a setting in an error by its key: "--vid" when the option gave it,
// "vid in .\MPConf.ini" when the settings file did.
using SettingNamer = std::function<std::string(std::string_view key)>;
SettingNamer NameBySource(const ParsedArguments& parsed);

// `base` with every settings option given in `parsed` laid over it; false
// with `error` for a --bspi other than 0 or 1.
bool ApplySettingsOptions(const ParsedArguments& parsed, EFUSE_SETTINGS& base, std::string& error);

// mac 12 hex digits; vid, pid and led 4 hex digits; manu and pros
// printable ASCII of at most 16 and 24 characters. False with an `error`
// naming the first field that is not.
bool CheckBurnSettings(const EFUSE_SETTINGS& settings, const SettingNamer& name, std::string& error);

// The range end a burn counts to: empty (none) or 12 hex digits, not below
// the first address `mac`. `source` names where it came from ("--mac-end"
// or "macend in .\MPConf.ini").
bool CheckRangeEnd(const std::string& mac, const std::string& macEnd, const std::string& source,
                   std::string& error);

// The settings file's bspi, when no --bspi is given: its text must read as
// 0 or 1 and hold a digit ("yes", "2", "-1", empty and missing would burn
// the SPI flash disabled unseen).
bool CheckFileBspi(std::string& error);

// Each settings option `parsed` gives, checked as a burn checks it, so a
// save never writes what the next burn refuses.
bool CheckGivenSettings(const ParsedArguments& parsed, std::string& error);

// Each text no longer than its control takes and free of control
// characters, so the dialog's data exchange takes all of them.
bool CheckControlTexts(const EFUSE_SETTINGS& settings, const SettingNamer& name, std::string& error);

}  // namespace kd5510
