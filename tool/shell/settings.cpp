/*
 * Carries the dialog's fields between DIALOG_SETTINGS and the one section of the settings file.
 * Loading turns whatever is missing into a value the dialog can recognise, and saving folds the
 * result of each write into one flag. The next address can also be written alone, so reserving it
 * leaves the other keys as they are.
 */
#include "tool/shell/settings.h"

#include "platform/win32/win32.h"
#include "tool/shell/ini_file.h"
#include "tool/shell/shell_texts.h"

namespace kd5510 {

namespace {

// The call returns an unsigned number, so the default of -1 comes back as 4294967295; the cast
// makes it -1 again.
int ReadInt(const CIniFile& ini, const char* key) {
  return static_cast<int>(
      GetPrivateProfileIntA(SETTINGS_SECTION, key, SETTINGS_MISSING_INT, ini.GetPath().c_str()));
}

}  // namespace

DIALOG_SETTINGS LoadSettings() {
  CIniFile ini(SETTINGS_FILE_NAME);
  DIALOG_SETTINGS fields;
  fields.wanted.mac = ini.GetString(SETTINGS_SECTION, SETTINGS_KEY_MAC);
  fields.wanted.manu = ini.GetString(SETTINGS_SECTION, SETTINGS_KEY_MANU);
  fields.wanted.pros = ini.GetString(SETTINGS_SECTION, SETTINGS_KEY_PROS);
  fields.wanted.vid = ini.GetString(SETTINGS_SECTION, SETTINGS_KEY_VID);
  fields.wanted.pid = ini.GetString(SETTINGS_SECTION, SETTINGS_KEY_PID);
  fields.wanted.led = ini.GetString(SETTINGS_SECTION, SETTINGS_KEY_LED);
  fields.wanted.bspi = ReadInt(ini, SETTINGS_KEY_BSPI);
  fields.bmpspi = ReadInt(ini, SETTINGS_KEY_BMPSPI);
  fields.macend = ini.GetString(SETTINGS_SECTION, SETTINGS_KEY_MACEND);
  fields.ledger = ini.GetString(SETTINGS_SECTION, SETTINGS_KEY_LEDGER);
  return fields;
}

int SaveNextMac(const std::string& mac) {
  return CIniFile(SETTINGS_FILE_NAME).WriteString(SETTINGS_SECTION, SETTINGS_KEY_MAC, mac);
}

int SaveSettings(const DIALOG_SETTINGS& fields) {
  CIniFile ini(SETTINGS_FILE_NAME);
  // Every key is written even after a failure, so one bad write loses no more.
  int ok = 1;
  // The flags are joined bit by bit, so a write counts as good only if its result has the lowest
  // bit set: 1 & 1 stays 1, 1 & 0 drops to 0 and no later write raises it.
  ok &= ini.WriteString(SETTINGS_SECTION, SETTINGS_KEY_MAC, fields.wanted.mac);
  ok &= ini.WriteString(SETTINGS_SECTION, SETTINGS_KEY_MANU, fields.wanted.manu);
  ok &= ini.WriteString(SETTINGS_SECTION, SETTINGS_KEY_PROS, fields.wanted.pros);
  ok &= ini.WriteString(SETTINGS_SECTION, SETTINGS_KEY_VID, fields.wanted.vid);
  ok &= ini.WriteString(SETTINGS_SECTION, SETTINGS_KEY_PID, fields.wanted.pid);
  ok &= ini.WriteString(SETTINGS_SECTION, SETTINGS_KEY_LED, fields.wanted.led);
  ok &= ini.WriteInt(SETTINGS_SECTION, SETTINGS_KEY_BSPI, fields.wanted.bspi);
  ok &= ini.WriteInt(SETTINGS_SECTION, SETTINGS_KEY_BMPSPI, fields.bmpspi);
  // An emptied field must still overwrite a stored end, or the old limit would return at the next
  // load. When both are empty nothing is written.
  if (!fields.macend.empty() || !ini.GetString(SETTINGS_SECTION, SETTINGS_KEY_MACEND).empty()) {
    ok &= ini.WriteString(SETTINGS_SECTION, SETTINGS_KEY_MACEND, fields.macend);
  }
  if (!fields.ledger.empty() || !ini.GetString(SETTINGS_SECTION, SETTINGS_KEY_LEDGER).empty()) {
    ok &= ini.WriteString(SETTINGS_SECTION, SETTINGS_KEY_LEDGER, fields.ledger);
  }
  return ok;
}

}  // namespace kd5510
