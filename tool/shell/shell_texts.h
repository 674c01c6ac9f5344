// The tool shell's fixed texts and file names, used exactly as they stand.
#pragma once

namespace kd5510 {

// Files, relative to the working directory.
constexpr char SETTINGS_FILE_NAME[] = ".\\MPConf.ini";
constexpr char SETTINGS_FILE_BASE_NAME[] = "MPConf.ini";
constexpr char LOG_FILE_BASE_NAME[] = "log.txt";
constexpr char LOG_FILE_NAME[] = ".\\log.txt";
// Held by whoever reads and writes the settings file's next address. The
// settings file itself is replaced at every save, so it cannot carry a lock.
constexpr char SETTINGS_LOCK_FILE_NAME[] = ".\\MPConf.ini.lock";

// Settings file: one section, one key per dialog field.
constexpr char SETTINGS_SECTION[] = "CFG";
constexpr char SETTINGS_KEY_MAC[] = "mac";
constexpr char SETTINGS_KEY_MANU[] = "manu";
constexpr char SETTINGS_KEY_PROS[] = "pros";
constexpr char SETTINGS_KEY_VID[] = "vid";
constexpr char SETTINGS_KEY_PID[] = "pid";
constexpr char SETTINGS_KEY_LED[] = "led";
constexpr char SETTINGS_KEY_BSPI[] = "bspi";
constexpr char SETTINGS_KEY_BMPSPI[] = "bmpspi";
constexpr char SETTINGS_KEY_MACEND[] = "macend";
constexpr char SETTINGS_KEY_LEDGER[] = "ledger";
constexpr int SETTINGS_MISSING_INT = -1;
constexpr char SETTINGS_INT_FORMAT[] = "%d";

// Log file lines: timestamp, the caller's text, outcome.
constexpr char LOG_TIMESTAMP_FORMAT[] = "%Y-%m-%d %H:%M:%S   ";
constexpr char LOG_SUCCESS_TEXT[] = "  SUCCESS\r\n";
constexpr char LOG_FAIL_TEXT[] = "  fail\r\n";
constexpr char LOG_LINE_END[] = "\r\n";

// Device list: the entry in front of the listed adapters.
constexpr char SELECT_ALL_TEXT[] = "Select All";

}  // namespace kd5510
