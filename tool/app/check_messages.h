// Texts of the checks the command line makes before it lets anything run
// (stderr, after the program name).
#pragma once

namespace kd5510 {

// Joined straight behind the key, hence the leading space: vid in ./MPConf.ini.
constexpr char SETTINGS_FILE_KEY_SUFFIX[] = " in ./MPConf.ini";
// Parts 1 and 2 enclose the number of digits, as the two MSG_TEXT_TOO_LONG parts enclose the
// limit.
constexpr char MSG_NOT_HEX_DIGITS_1[] = " must be ";
constexpr char MSG_NOT_HEX_DIGITS_2[] = " hex digits, not: \"";
constexpr char MSG_NOT_PRINTABLE[] = " must be printable ASCII, not: \"";
constexpr char MSG_TEXT_TOO_LONG_1[] = " takes at most ";
constexpr char MSG_TEXT_TOO_LONG_2[] = " characters, not: \"";
// Closes the quote that the texts ending in "not:" and a quote leave open; one of them changed
// without its opening quote would leave the message unbalanced.
constexpr char MSG_VALUE_END[] = "\"";
constexpr char MSG_NOT_BOARD_ADDRESS[] = " is no address a board may get";
// Used twice: behind the address fault's own text, and behind the first address when a range end
// lies below it.
constexpr char MSG_NOT_BOARD_VALUE_END[] = ", not: \"";
constexpr char MSG_RANGE_END_BELOW[] = " lies below the first address ";
constexpr char MSG_BSPI_FILE_VALUE[] = " takes 0 or 1, not: \"";
constexpr char MSG_NOT_BOARD_ID[] = " may be neither 0000 nor FFFF, not: \"";
constexpr char MSG_STEP_REFUSED[] = "set-up refused before \"Program\": ";
constexpr char MSG_STEP_BOX[] = "the dialog warned: ";
constexpr char MSG_STEP_MODE[] = "the dialog does not show the mode asked for";
// Starts with a space because the name of the field has to come before it.
constexpr char MSG_STEP_TEXT[] = " does not hold the value typed";
constexpr char MSG_STEP_CHECK[] = "the \"SPI\" check box does not show --bspi";

constexpr char MSG_DRY_RUN_MODE[] = "--dry-run works with --mode efuse only";
constexpr char MSG_DRY_RUN_NONE[] = "no adapter is listed";

constexpr char MSG_WORK_FILE_IS[] = " is ";
constexpr char MSG_WORK_FILE_NOT_REGULAR[] = ", not a regular file: nothing was done";
constexpr char MSG_WORK_FILE_UNUSABLE[] = " cannot be used: ";
constexpr char MSG_WORK_FILE_DANGLING[] = " is a link that leads nowhere: nothing was done";
constexpr char MSG_WORK_FILE_LEAVES_TREE[] =
    " is a link to a file outside the working directory: nothing was done";
constexpr char MSG_WORK_FILE_READ_ONLY[] = " is read-only: nothing was done";

constexpr char MSG_IMAGE_MISSING[] = "no image ./KD5510.ISO: ";
constexpr char MSG_IMAGE_NOT_REGULAR[] = "image ./KD5510.ISO is not a regular file";
constexpr char MSG_IMAGE_UNREADABLE[] = "cannot read image ./KD5510.ISO: ";
constexpr char MSG_IMAGE_EMPTY[] = "image ./KD5510.ISO is empty";
constexpr char MSG_IMAGE_TOO_LARGE_1[] = "image ./KD5510.ISO holds ";
// 24-bit addresses span 16777216 bytes; less the 4096 of the prefix, 16773120 are left for the
// image. The three parts leave two gaps, one for each byte count.
constexpr char MSG_IMAGE_TOO_LARGE_2[] = " bytes; behind the 4096-byte prefix the flash's 24-bit addresses take at most ";
constexpr char MSG_IMAGE_TOO_LARGE_3[] = ": nothing was erased";

}  // namespace kd5510
