// The dialog fields the settings file keeps, and their load and save. The
// dialog passes its own fields in and out; the keys carry the fields' names.
#pragma once

#include "tool/efuse/efuse_config.h"

namespace kd5510 {

struct DIALOG_SETTINGS {
  EFUSE_SETTINGS wanted;  // mac, manu, pros, vid, pid, led; bspi -1 when not stored
  int bmpspi = 0;         // mode: 0 efuse, 1 SPI; -1 when not stored
  std::string macend;     // the last address a run may burn; empty for no end
  std::string ledger;     // the address ledger the runs take addresses from; empty for none
};

// Reads every field from .\MPConf.ini: missing texts are empty, missing
// integers -1. A missing file is not created.
DIALOG_SETTINGS LoadSettings();

// Writes all eight keys, in order, as the fields stand, then "macend" and
// "ledger" each when it is set or the file already has it (files without
// one stay without).
// Returns a success flag: nonzero when every key was written.
int SaveSettings(const DIALOG_SETTINGS& fields);

// Writes the "mac" key alone: the reservation of an address, one durable
// rewrite of the file where SaveSettings makes one per key. Returns a
// success flag.
int SaveNextMac(const std::string& mac);

}  // namespace kd5510
