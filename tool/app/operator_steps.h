// The steps the operator commands share: checking that the settings options
// could be typed, choosing the device-list entry, entering the settings and
// the mode, and reading the outcome off the screen.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "tool/app/board_report.h"
#include "tool/app/operator_session.h"
#include "tool/app/options.h"
#include "tool/efuse/efuse_config.h"

namespace kd5510 {

// No mode given, Efuse, SPI: the radio positions of the mode buttons.
constexpr int MODE_NOT_GIVEN = -1;
constexpr int MODE_EFUSE = 0;
constexpr int MODE_SPI = 1;

// --mode efuse|spi; MODE_NOT_GIVEN when absent. False with `error` for any
// other value, or when `required` and absent.
bool ModeFromOptions(const ParsedArguments& parsed, bool required, int& mode, std::string& error);

// The settings options must be texts an operator could type into their
// controls: no longer than the control's limit and without control
// characters (which would also break the lines of the settings file).
bool CheckTypableSettings(const ParsedArguments& parsed, std::string& error);

// Which device-list entry a command works on.
struct EntryChoice {
  enum class Kind { All, Device, Slot } kind = Kind::All;
  std::string device;  // --device: a MAC text
  int slot = 0;        // --slot: a control device number
};

// --all | --device MAC | --slot N, at most one; --all when none is given.
bool EntryChoiceFromOptions(const ParsedArguments& parsed, EntryChoice& choice, std::string& error);

// --all, or --device MAC and --slot N each as often as wanted, in the order
// given: the adapters a run serves. --all (one choice of kind All) when none
// is given.
bool EntryChoicesFromOptions(const ParsedArguments& parsed, std::vector<EntryChoice>& choices, std::string& error);

// The device-list position of the choice in the listed entries; -1 with
// `error` when no listed entry is that adapter.
int FindEntry(OperatorSession& session, const EntryChoice& choice, std::string& error);

// The listed adapters the device-list entry at `position` stands for, as
// the list shows them now: every one for "Select All", else the one.
std::vector<ChosenBoard> ChosenBoards(OperatorSession& session, int position);
// The listed adapters at `positions`, in that order.
std::vector<ChosenBoard> ChosenBoardsAt(OperatorSession& session, const std::vector<int>& positions);

// Types each given setting into its control and sets the check box, then
// leaves the dialog in `mode` (as it is for MODE_NOT_GIVEN, where it can).
// The configuration controls take typing only in Efuse mode, so the
// operator clicks "Efuse" first when they are grey. A mode click saves the
// settings as the controls show them. Waits until the dialog has done it.
// With `refusal`, the operator looks after each step: a message box, a mode
// not shown (or not taken) as clicked, or a control not holding what was
// typed ends the set-up there, false with the reason in `refusal`. A false
// with `refusal` empty means the dialog stopped answering.
bool EnterSettingsAndMode(OperatorSession& session, const ParsedArguments& parsed, int mode,
                          std::string* refusal = nullptr);

// The texts and the check box the dialog's controls show now, as settings.
EFUSE_SETTINGS ShownSettings(OperatorSession& session);

// Prints every message box the dialog showed on `err`; true when there was
// one.
bool ReportMessageBoxes(OperatorSession& session, std::ostream& err);

// The message area's text with CR LF line ends as LF.
std::string MessageText(OperatorSession& session);

// EXIT_PASS for the pass picture, EXIT_FAIL for the fail picture or none.
int ExitByPicture(OperatorSession& session);

}  // namespace kd5510
