// The dialog fields the settings file keeps, and their load and save. The
// dialog passes its own fields in and out; the keys carry the fields' names.
#pragma once

#include <string>

namespace kd5510 {

struct DIALOG_SETTINGS {
  std::string mac;   // MAC address to burn next, 12 hex digits
  std::string manu;  // manufacturer string
  std::string pros;  // product string
  std::string vid;   // vendor ID, 4 hex digits
  std::string pid;   // product ID, 4 hex digits
  std::string led;   // LED configuration, 4 hex digits
  int bspi = 0;      // SPI flash enable: 0 off, 1 on; -1 when not stored
  int bmpspi = 0;    // mode: 0 efuse, 1 SPI; -1 when not stored
};

// Reads every field from .\MPConf.ini: missing texts are empty, missing
// integers -1. A missing file is not created.
DIALOG_SETTINGS LoadSettings();

// Writes all eight keys, in order, as the fields stand. Returns a success
// flag: nonzero when every key was written.
int SaveSettings(const DIALOG_SETTINGS& fields);

}  // namespace kd5510
