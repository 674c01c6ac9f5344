// Texts the dialog's programming runs and its dump show in the message
// area, exactly as the operator sees them.
#pragma once

namespace kd5510 {

// Programming runs: the lines they add to the message text.
constexpr char RUN_NO_DEVICE[] = "No device find!";
constexpr char RUN_DEVICE_PREFIX[] = "Dev:";
constexpr char RUN_PROGRAM_SUCCESS[] = "  Program sucess\r\n";
constexpr char RUN_PROGRAM_FAILED[] = "  Program Failed\r\n";
constexpr char RUN_SELECTED_SUCCESS[] = "Selected Device Program sucess\r\n";
// Efuse run: adapters left alone, and what went wrong beside the burn.
constexpr char RUN_SETTINGS_HELD[] = " is held by another run: nothing was programmed.\r\n";
// An address log.txt records as burned is passed over: "Dev:", the address,
// this, the adapter that was to get it.
constexpr char RUN_IN_LOG_SKIPPED[] = "  already in log.txt: skipped for ";
constexpr char RUN_RANGE_USED_UP[] = "  MAC range used up (macend ";
constexpr char RUN_RANGE_USED_UP_END[] = "): nothing more burned\r\n";
constexpr char RUN_NOT_RESERVED[] = "  MPConf.ini cannot be written: nothing burned\r\n";
constexpr char RUN_ADAPTER_HELD[] = "  is held by another run: left alone\r\n";
constexpr char RUN_NOT_BOARD_ADDRESS[] = "  is no address a board may get";
constexpr char RUN_NOT_BOARD_IDS[] = "  VID or PID 0000 or FFFF: nothing burned\r\n";
constexpr char RUN_NOTHING_BURNED[] = ": nothing burned\r\n";
constexpr char RUN_HALF_BURNED[] = "  is half-burned: ";
constexpr char RUN_HALF_BURNED_END[] = ": not passed (--finish completes it)\r\n";
constexpr char RUN_HOLDS_MAC[] = "  already holds a burned MAC: skipped\r\n";
// Runs with an address ledger.
constexpr char RUN_LEDGER_PREFIX[] = "ledger ";
constexpr char RUN_LEDGER_NOT_OPEN[] = ": nothing was programmed.\r\n";
constexpr char RUN_LEDGER_USED_UP[] = "  the ledger's MAC block is used up: nothing burned\r\n";
constexpr char RUN_LEDGER_UNREACHABLE[] = "  the ledger cannot be reached: nothing burned\r\n";
constexpr char RUN_LEDGER_REFUSED[] = "  the ledger gave no address: nothing burned\r\n";
constexpr char RUN_LOG_LOST[] = "  log line could not be written to log.txt\r\n";

// Configuration dump: the texts in place of the report when no single
// adapter is chosen.
constexpr char DUMP_NO_DEVICE[] = "No device selected!";
constexpr char DUMP_SELECT_ONE[] = "Please select ono device!";

}  // namespace kd5510
