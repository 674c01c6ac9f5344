// Texts of the command line's own errors (stderr). Each is printed after
// the program name and followed by what it is about.
#pragma once

namespace kd5510 {

// ReportInterrupted puts this name, a colon and a space before each of its lines.
// MSG_NO_DISPLAY_HINT and MSG_TRY_HELP spell the name out themselves, so a rename has to change
// them too.
constexpr char TOOL_NAME[] = "kd5510efuse";

// A text that ends in a space is a prefix to which the offending word is added directly: "unknown
// option: " and "--foo" make "unknown option: --foo".
constexpr char MSG_UNKNOWN_COMMAND[] = "unknown command: ";
constexpr char MSG_NO_COMMAND[] = "no command given";
// Without a command the window opens; without a display it cannot.
constexpr char MSG_NO_DISPLAY[] = "no display for the window (";
// Closes the bracket that MSG_NO_DISPLAY opens.
constexpr char MSG_NO_DISPLAY_HINT[] = "); give a command, see 'kd5510efuse --help'";
constexpr char MSG_UNKNOWN_OPTION[] = "unknown option: ";
constexpr char MSG_OPTION_NEEDS_VALUE[] = "option needs a value: ";
constexpr char MSG_FLAG_TAKES_NO_VALUE[] = "option takes no value: ";
constexpr char MSG_UNEXPECTED_ARGUMENT[] = "unexpected argument: ";
constexpr char MSG_AREA_MISSING[] = "no AREA file given";
constexpr char MSG_AREA_UNREADABLE[] = "cannot read AREA file ";
constexpr char MSG_AREA_WRONG_SIZE[] = "AREA file is not 192 bytes long: ";
constexpr char MSG_BSPI_VALUE[] = "--bspi takes 0 or 1, not: ";
constexpr char MSG_MAC_END_VALUE[] = "--mac-end takes 12 hex digits, not: ";
constexpr char MSG_LOG_LINE_LOST[] = "log.txt: a line of this run could not be written";
constexpr char MSG_DIALOG_NOT_STARTED[] = "the dialog did not start";
constexpr char MSG_MODE_REQUIRED[] = "--mode efuse|spi is required";
constexpr char MSG_MODE_VALUE[] = "--mode takes efuse or spi, not: ";
// The leading space matters: the option's name goes in front, as in "--mac holds a control
// character".
constexpr char MSG_SETTING_CONTROL_CHARACTER[] = " holds a control character, which no operator can type";
// CheckTypableSettings puts the limit between the two parts and the value after them: a limit of 4
// gives "--vid takes at most 4 characters, as its control does: 12345".
constexpr char MSG_SETTING_TOO_LONG_1[] = " takes at most ";
constexpr char MSG_SETTING_TOO_LONG_2[] = " characters, as its control does: ";
constexpr char MSG_ALL_OR_LIST[] = "give either --all or a list of --device and --slot, not both";
constexpr char MSG_NAMED_TWICE[] = "one adapter is named twice in the list: ";
// The upper bound repeats kMostJobs, which JobsFromOptions checks, so the two have to change
// together.
constexpr char MSG_JOBS_VALUE[] = "--jobs takes a number 1..64, not: ";
constexpr char MSG_DRY_RUN_LIST[] = "--dry-run takes --all or one adapter, not a list";
constexpr char MSG_ONE_ENTRY_CHOICE[] = "give at most one of --all, --device and --slot";
// The range is spelled out here, while SlotFromText checks against ADAPTER_SLOTS; a change of that
// count needs a new text.
constexpr char MSG_SLOT_VALUE[] = "--slot takes a control device number 0..15, not: ";
constexpr char MSG_SLOT_NOT_LISTED[] = "no listed adapter at control device ";
constexpr char MSG_DEVICE_NOT_LISTED[] = "no listed adapter shows the MAC text ";
// Follows the quoted name of the button, as in "\"Program\" is disabled".
constexpr char MSG_BUTTON_DISABLED[] = " is disabled: no adapter is listed";
constexpr char MSG_RUN_NOT_ENDED[] = "the run did not end";
// kd5510d's admin socket in the device directory: there while a host runs,
// even one serving no adapter.
constexpr char MSG_NO_HOST_1[] = "no kd5510d is running at ";
// The texts leave three gaps for the directory: after "running at", and after "--device-dir" in
// each of the two example commands.
constexpr char MSG_NO_HOST_2[] = " (no control device, no kd5510d.ctl there): start one with `kd5510d --device-dir ";
constexpr char MSG_NO_HOST_3[] = " --simulate 1 &` for a simulated adapter or `kd5510d --device-dir ";
constexpr char MSG_NO_HOST_4[] = " --usb &` for the boards on this machine's USB bus, or name its directory with --device-dir or KD5510_DEVICE_DIR";
constexpr char MSG_HOST_DENIED_1[] = "kd5510d at ";
constexpr char MSG_HOST_DENIED_2[] = " cannot be used: permission denied (";
constexpr char MSG_HOST_DENIED_3[] = "); run as its user or root, or name your own host's directory with --device-dir or KD5510_DEVICE_DIR";
constexpr char MSG_NONE_LISTED[] = "no adapter is listed: kd5510d at ";
constexpr char MSG_NONE_LISTED_END[] = " serves no control device that answers";
constexpr char MSG_TRY_HELP[] = "usage: kd5510efuse COMMAND [ARGUMENTS]; try 'kd5510efuse --help'";
constexpr char MSG_INTERRUPTED[] = "interrupted: the run was stopped as \"Exit\" stops it";

}  // namespace kd5510
