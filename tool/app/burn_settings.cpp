/*
 * Refuses settings a burn must not write and words the refusal. ApplySettingsOptions lays the
 * given options over a base; CheckBurnSettings and CheckRangeEnd judge the merged values, while
 * CheckGivenSettings judges the options alone and CheckFileBspi reads the settings file itself.
 * Each check stops at its first fault with the text in `error` and leaves `error` untouched when
 * it passes. The SettingNamer handed down the calls puts the option or file key in front of that
 * text.
 */
#include "tool/app/burn_settings.h"

#include <cstddef>

#include "tool/app/check_messages.h"
#include "tool/app/messages.h"
#include "tool/efuse/hex_text.h"
#include "tool/operations/board_address.h"
#include "tool/operations/program_efuse.h"
#include "tool/shell/ini_file.h"
#include "tool/shell/shell_texts.h"
#include "platform/win32/win32.h"
#include "tool/shell/dialog_ids.h"

namespace kd5510 {
namespace {

// Two hex digits a byte: 12 for a 6-byte MAC, 4 for a 16-bit word.
constexpr size_t kMacDigits = 12;
constexpr size_t kWordDigits = 4;

bool IsPrintableAscii(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 0x20 && byte < 0x7F;
}

// Adds the closing quote only: the message put before the value already ends in the opening one.
std::string Quoted(const std::string& value) { return value + MSG_VALUE_END; }

// The length must match exactly, so an empty value fails too. "12G4" as vid has its 4 characters
// but fails on the G: --vid must be 4 hex digits, not: "12G4".
bool CheckHex(std::string_view key, const std::string& value, size_t digits, const SettingNamer& name,
              std::string& error) {
  bool fits = value.size() == digits;
  for (char c : value) fits = fits && HexDigitValue(c) >= 0;
  if (fits) return true;
  error = name(key) + MSG_NOT_HEX_DIGITS_1 + std::to_string(digits) + MSG_NOT_HEX_DIGITS_2 + Quoted(value);
  return false;
}

// Characters are judged before the length, so a text that is both too long and unprintable is
// reported as unprintable.
bool CheckText(std::string_view key, const std::string& value, size_t limit, const SettingNamer& name,
               std::string& error) {
  for (char c : value) {
    if (!IsPrintableAscii(c)) {
      error = name(key) + MSG_NOT_PRINTABLE + Quoted(value);
      return false;
    }
  }
  if (value.size() <= limit) return true;
  error = name(key) + MSG_TEXT_TOO_LONG_1 + std::to_string(limit) + MSG_TEXT_TOO_LONG_2 + Quoted(value);
  return false;
}

bool CheckLength(std::string_view key, const std::string& value, int limit, const SettingNamer& name,
                 std::string& error) {
  for (char c : value) {
    // Without the cast, a byte from 0x80 up would be negative where char is signed and count as a
    // control character; as unsigned, 0xE4 is 228 and passes.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      // The value is left out here, so the control character does not get into the error text.
      error = name(key) + MSG_SETTING_CONTROL_CHARACTER;
      return false;
    }
  }
  if (value.size() <= static_cast<size_t>(limit)) return true;
  error = name(key) + MSG_TEXT_TOO_LONG_1 + std::to_string(limit) + MSG_TEXT_TOO_LONG_2 + Quoted(value);
  return false;
}

}  // namespace

SettingNamer NameBySource(const ParsedArguments& parsed) {
  // Holds `parsed` by reference: the namer must not outlive it. The source is looked up per key,
  // so one run can name "--vid" and the file's pid.
  return [&parsed](std::string_view key) {
    if (parsed.Value(key) != nullptr) return "--" + std::string(key);
    return std::string(key) + SETTINGS_FILE_KEY_SUFFIX;
  };
}

bool ApplySettingsOptions(const ParsedArguments& parsed, EFUSE_SETTINGS& base, std::string& error) {
  const std::pair<const char*, std::string*> texts[] = {
      {"mac", &base.mac}, {"manu", &base.manu}, {"pros", &base.pros},
      {"vid", &base.vid}, {"pid", &base.pid},   {"led", &base.led},
  };
  for (const auto& [key, field] : texts) {
    // Only a null pointer means "not given": an option given as empty text still replaces the
    // field.
    if (const std::string* value = parsed.Value(key)) *field = *value;
  }
  if (const std::string* bspi = parsed.Value("bspi")) {
    if (*bspi != "0" && *bspi != "1") {
      // The texts above are already laid over `base` by now, so after a false return `base` is
      // part changed.
      error = std::string(MSG_BSPI_VALUE) + *bspi;
      return false;
    }
    base.bspi = *bspi == "1" ? 1 : 0;
  }
  return true;
}

namespace {

// An address or id no board may carry is refused before anything runs.
bool CheckBoardAddress(const std::string& mac, const SettingNamer& name, std::string& error) {
  const AddressFault fault = BoardAddressFault(mac);
  if (fault == AddressFault::None) return true;
  error = name("mac") + MSG_NOT_BOARD_ADDRESS + AddressFaultText(fault) + MSG_NOT_BOARD_VALUE_END + Quoted(mac);
  return false;
}

bool CheckBoardId(std::string_view key, const std::string& value, const SettingNamer& name, std::string& error) {
  if (IsUsableId(value)) return true;
  error = name(key) + MSG_NOT_BOARD_ID + Quoted(value);
  return false;
}

bool CheckBoardValues(const EFUSE_SETTINGS& settings, const SettingNamer& name, std::string& error) {
  return CheckBoardAddress(settings.mac, name, error) && CheckBoardId("vid", settings.vid, name, error) &&
         CheckBoardId("pid", settings.pid, name, error);
}

}  // namespace

bool CheckBurnSettings(const EFUSE_SETTINGS& settings, const SettingNamer& name, std::string& error) {
  // Form comes before meaning: CheckBoardValues stands last, so the address and id rules see only
  // texts of the right length and digits. The led word is checked for form alone.
  return CheckHex("mac", settings.mac, kMacDigits, name, error) &&
         CheckText("manu", settings.manu, EFUSE_MANUFACTURER_MAX_CHARS, name, error) &&
         CheckText("pros", settings.pros, EFUSE_PRODUCT_MAX_CHARS, name, error) &&
         CheckHex("vid", settings.vid, kWordDigits, name, error) &&
         CheckHex("pid", settings.pid, kWordDigits, name, error) &&
         CheckHex("led", settings.led, kWordDigits, name, error) && CheckBoardValues(settings, name, error);
}

bool CheckRangeEnd(const std::string& mac, const std::string& macEnd, const std::string& source,
                   std::string& error) {
  if (macEnd.empty()) return true;
  // The caller's `source` stands in for the key's name. This check must precede MacValue, and
  // `mac` must have passed its own hex check before the call.
  if (!CheckHex("macend", macEnd, kMacDigits, [&source](std::string_view) { return source; }, error)) return false;
  // Compared as numbers, and an equal end passes as a range of one address: from 001122334460 the
  // end 001122334460 is taken, 00112233445F refused.
  if (MacValue(macEnd) < MacValue(mac)) {
    error = source + MSG_RANGE_END_BELOW + mac + MSG_NOT_BOARD_VALUE_END + Quoted(macEnd);
    return false;
  }
  return true;
}

bool CheckFileBspi(std::string& error) {
  const CIniFile ini(SETTINGS_FILE_NAME);
  const std::string text = ini.GetString(SETTINGS_SECTION, SETTINGS_KEY_BSPI);
  const auto value = static_cast<int>(
      GetPrivateProfileIntA(SETTINGS_SECTION, SETTINGS_KEY_BSPI, SETTINGS_MISSING_INT, ini.GetPath().c_str()));
  // GetPrivateProfileIntA gives 0 for a text that is no number, so the value alone cannot tell
  // "yes" from "0"; the digit in the text does.
  const bool digit = text.find_first_of("0123456789") != std::string::npos;
  if ((value == 0 || value == 1) && digit) return true;
  error = std::string(SETTINGS_KEY_BSPI) + SETTINGS_FILE_KEY_SUFFIX + MSG_BSPI_FILE_VALUE + Quoted(text);
  return false;
}

bool CheckGivenSettings(const ParsedArguments& parsed, std::string& error) {
  const SettingNamer name = NameBySource(parsed);
  const auto given = [&parsed](std::string_view key) { return parsed.Value(key) != nullptr; };
  // Fields no option gave keep their defaults, and `given` keeps those from being checked.
  EFUSE_SETTINGS s;
  if (!ApplySettingsOptions(parsed, s, error)) return false;
  if (given("mac") && !(CheckHex("mac", s.mac, kMacDigits, name, error))) return false;
  if (given("manu") && !CheckText("manu", s.manu, EFUSE_MANUFACTURER_MAX_CHARS, name, error)) return false;
  if (given("pros") && !CheckText("pros", s.pros, EFUSE_PRODUCT_MAX_CHARS, name, error)) return false;
  for (const char* key : {"vid", "pid", "led"}) {
    // The first letter is enough to pick the field, as "pros" is not in this list; a new key
    // starting with v or p would need another test.
    const std::string& value = key[0] == 'v' ? s.vid : key[0] == 'p' ? s.pid : s.led;
    if (given(key) && !CheckHex(key, value, kWordDigits, name, error)) return false;
  }
  // The values no board may carry, for those given.
  if (given("mac") && !CheckBoardAddress(s.mac, name, error)) return false;
  for (const auto& [key, value] : {std::pair{"vid", &s.vid}, std::pair{"pid", &s.pid}}) {
    if (given(key) && !CheckBoardId(key, *value, name, error)) return false;
  }
  return true;
}

// Looks at length and control characters only: a vid that is not hex passes here and is left to
// CheckBurnSettings.
bool CheckControlTexts(const EFUSE_SETTINGS& settings, const SettingNamer& name, std::string& error) {
  return CheckLength("mac", settings.mac, MAC_TEXT_LIMIT, name, error) &&
         CheckLength("led", settings.led, LED_TEXT_LIMIT, name, error) &&
         CheckLength("manu", settings.manu, MANU_TEXT_LIMIT, name, error) &&
         CheckLength("pros", settings.pros, PROS_TEXT_LIMIT, name, error) &&
         CheckLength("vid", settings.vid, VID_TEXT_LIMIT, name, error) &&
         CheckLength("pid", settings.pid, PID_TEXT_LIMIT, name, error);
}

}  // namespace kd5510
