/*
 * Turns command-line options into an operator's actions on the dialog and reads the outcome back
 * from its controls. Options are checked first, without a session; choices then become device-list
 * positions, and positions become boards through the slot the dialog holds for each entry. The
 * set-up enters mode, texts and check box in the order the controls allow, waiting for an idle
 * dialog between actions. The reading helpers take what the controls show at that moment, so the
 * dialog has to be idle and, for the outcome, the run over.
 */
#include "tool/app/operator_steps.h"

#include <charconv>
#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <vector>

#include "tool/app/exit_codes.h"
#include "tool/app/check_messages.h"
#include "tool/app/messages.h"
#include "tool/efuse/hex_text.h"
#include "tool/efuse/adapter_device.h"
#include "tool/shell/dialog_ids.h"

namespace kd5510 {
namespace {

// A settings option that is typed as text: its name without the dashes, its control and the most
// characters it may have. --bspi is handled apart, since it sets a check box.
struct TypedSetting {
  const char* option;
  int control;
  int limit;
};

// In the order the data exchange takes the controls.
constexpr TypedSetting kTypedSettings[] = {
    {"mac", IDC_MAC, MAC_TEXT_LIMIT},    {"led", IDC_LED, LED_TEXT_LIMIT},
    {"manu", IDC_MANU, MANU_TEXT_LIMIT}, {"pros", IDC_PROS, PROS_TEXT_LIMIT},
    {"vid", IDC_VID, VID_TEXT_LIMIT},    {"pid", IDC_PID, PID_TEXT_LIMIT},
};

// Compares the unsigned byte: where char is signed, a byte such as 0xE4 would be negative, fall
// below 0x20 and be refused. Bytes from 0x80 up pass.
bool IsControlCharacter(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

// With neither button checked the result is MODE_NOT_GIVEN, which differs from both real modes, so
// a caller comparing it goes on to click.
int ShownMode(OperatorSession& session) {
  mfc::DialogDriver& driver = session.Driver();
  if (driver.Check(IDC_MODE_EFUSE) == BST_CHECKED) return MODE_EFUSE;
  if (driver.Check(IDC_MODE_SPI) == BST_CHECKED) return MODE_SPI;
  return MODE_NOT_GIVEN;
}

// Whatever is not MODE_SPI clicks "Efuse", so MODE_NOT_GIVEN must not be passed when no click is
// meant. The wait lets the dialog handle the click before its state is read.
bool ClickMode(OperatorSession& session, int mode) {
  return session.Driver().Click(mode == MODE_SPI ? IDC_MODE_SPI : IDC_MODE_EFUSE) &&
         session.Driver().WaitIdle();
}

}  // namespace

// The mode is reset first, so a failure leaves MODE_NOT_GIVEN and not the caller's old value. The
// match is exact: "SPI" in capitals is refused.
bool ModeFromOptions(const ParsedArguments& parsed, bool required, int& mode, std::string& error) {
  mode = MODE_NOT_GIVEN;
  const std::string* value = parsed.Value("mode");
  if (value == nullptr) {
    if (!required) return true;
    error = MSG_MODE_REQUIRED;
    return false;
  }
  if (*value == "efuse") {
    mode = MODE_EFUSE;
  } else if (*value == "spi") {
    mode = MODE_SPI;
  } else {
    error = std::string(MSG_MODE_VALUE) + *value;
    return false;
  }
  return true;
}

// Stops at the first bad setting in table order. Control characters are looked for before the
// length, so a value breaking both rules is reported for the character.
bool CheckTypableSettings(const ParsedArguments& parsed, std::string& error) {
  for (const TypedSetting& setting : kTypedSettings) {
    const std::string* value = parsed.Value(setting.option);
    if (value == nullptr) continue;
    for (char c : *value) {
      if (IsControlCharacter(c)) {
        error = std::string("--") + setting.option + MSG_SETTING_CONTROL_CHARACTER;
        return false;
      }
    }
    // The length is counted in bytes, so a character of several bytes counts more than once; a
    // text exactly at the limit passes.
    if (value->size() > static_cast<size_t>(setting.limit)) {
      error = std::string("--") + setting.option + MSG_SETTING_TOO_LONG_1 + std::to_string(setting.limit) +
              MSG_SETTING_TOO_LONG_2 + *value;
      return false;
    }
  }
  return true;
}

namespace {

// The whole text has to be the number: "3x" stops the parse before the end and is refused, and
// "-1" parses but fails the range. After a failure the number may already have been overwritten,
// as with "3x", which leaves 3.
bool SlotFromText(const std::string& text, int& number, std::string& error) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, number);
  if (text.empty() || ec != std::errc{} || ptr != end || number < 0 || number >= ADAPTER_SLOTS) {
    error = std::string(MSG_SLOT_VALUE) + text;
    return false;
  }
  return true;
}

// Each --device and --slot in the order given on the command line.
bool PicksInOrder(const ParsedArguments& parsed, std::vector<EntryChoice>& picks, std::string& error) {
  // Walks the ordered list because the values map keeps only the last of a repeated option:
  // "--slot 2 --slot 5" gives two picks here, but one entry in the map.
  for (const OptionValue& given : parsed.order) {
    EntryChoice pick;
    if (given.name == "device") {
      pick.kind = EntryChoice::Kind::Device;
      pick.device = given.value;
    } else if (given.name == "slot") {
      pick.kind = EntryChoice::Kind::Slot;
      if (!SlotFromText(given.value, pick.slot, error)) return false;
    } else {
      continue;
    }
    picks.push_back(pick);
  }
  return true;
}

}  // namespace

bool EntryChoicesFromOptions(const ParsedArguments& parsed, std::vector<EntryChoice>& choices, std::string& error) {
  // PicksInOrder appends, so anything left from an earlier call has to go first.
  choices.clear();
  if (!PicksInOrder(parsed, choices, error)) return false;
  if (parsed.HasFlag("all") && !choices.empty()) {
    error = MSG_ALL_OR_LIST;
    return false;
  }
  // A default choice is of kind All, so "--all" and no option at all give the same single element,
  // and on success the list is never empty.
  if (choices.empty()) choices.push_back(EntryChoice{});
  return true;
}

bool EntryChoiceFromOptions(const ParsedArguments& parsed, EntryChoice& choice, std::string& error) {
  std::vector<EntryChoice> picks;
  if (!PicksInOrder(parsed, picks, error)) return false;
  // "--all --slot 3" counts 1 + 1 = 2 and is refused, as is "--slot 1 --slot 2". The caller's
  // choice is written only after this check.
  const size_t given = (parsed.HasFlag("all") ? 1 : 0) + picks.size();
  if (given > 1) {
    error = MSG_ONE_ENTRY_CHOICE;
    return false;
  }
  choice = picks.empty() ? EntryChoice{} : picks.front();
  return true;
}

int FindEntry(OperatorSession& session, const EntryChoice& choice, std::string& error) {
  const std::vector<std::string> entries = session.Driver().Entries(IDC_DEVICE_LIST);
  // Position 0 is given even when no adapter is listed; the program command notices that later by
  // the disabled "Program" button.
  if (choice.kind == EntryChoice::Kind::All) return 0;
  // Starts at 1 because position 0 is "Select All". The first match wins, so of two entries with
  // the same MAC text the upper one is taken.
  for (size_t position = 1; position < entries.size(); ++position) {
    const int slot = session.Dialog().SlotOfListEntry(static_cast<int>(position));
    if (slot == NO_ADAPTER) continue;
    if (choice.kind == EntryChoice::Kind::Slot && slot == choice.slot) return static_cast<int>(position);
    if (choice.kind == EntryChoice::Kind::Device && EqualIgnoringCase(entries[position], choice.device)) {
      return static_cast<int>(position);
    }
  }
  error = choice.kind == EntryChoice::Kind::Slot ? std::string(MSG_SLOT_NOT_LISTED) + std::to_string(choice.slot)
                                                 : std::string(MSG_DEVICE_NOT_LISTED) + choice.device;
  return -1;
}

std::vector<ChosenBoard> ChosenBoards(OperatorSession& session, int position) {
  const std::vector<std::string> entries = session.Driver().Entries(IDC_DEVICE_LIST);
  std::vector<ChosenBoard> chosen;
  for (size_t at = 1; at < entries.size(); ++at) {
    // Position 0 lets every entry through, while position 2 keeps entry 2 alone. A position beyond
    // the list, or an entry without an adapter, leaves the result empty.
    if (position != 0 && static_cast<size_t>(position) != at) continue;
    const int slot = session.Dialog().SlotOfListEntry(static_cast<int>(at));
    if (slot != NO_ADAPTER) chosen.push_back(ChosenBoard{slot, entries[at], static_cast<int>(at)});
  }
  return chosen;
}

std::vector<ChosenBoard> ChosenBoardsAt(OperatorSession& session, const std::vector<int>& positions) {
  const std::vector<std::string> entries = session.Driver().Entries(IDC_DEVICE_LIST);
  std::vector<ChosenBoard> chosen;
  // Follows the caller's order, not the list's: positions 3 and 1 give the board at 3 first.
  for (const int at : positions) {
    const int slot = session.Dialog().SlotOfListEntry(at);
    // The cast turns a negative position into a huge one, so this one comparison guards both ends
    // before the entries are indexed.
    if (slot != NO_ADAPTER && static_cast<size_t>(at) < entries.size()) {
      chosen.push_back(ChosenBoard{slot, entries[static_cast<size_t>(at)], at});
    }
  }
  return chosen;
}

namespace {

// What the operator sees after each step of the set-up; a step that did
// not take effect leaves its reason in `refusal` (when looking).
class SetupLook {
 public:
  // Notes how many message boxes exist already, so that only those raised during the set-up count
  // as a refusal.
  SetupLook(OperatorSession& session, std::string* refusal)
      : session_(session), refusal_(refusal), boxes_(session.Driver().MessageBoxes().size()) {}

  // False when the step failed or, looking, did not take effect.
  bool After(bool done, const std::function<std::optional<std::string>()>& shown) {
    // Returns before the refusal is written; an empty refusal is how the caller tells a dialog
    // that stopped answering from a step that was refused.
    if (!done || !session_.Driver().WaitIdle()) return false;
    if (refusal_ == nullptr) return true;
    const std::vector<mfc::MessageBoxRecord> boxes = session_.Driver().MessageBoxes();
    // The old count is also the index of the first new box: with 2 boxes before the set-up,
    // boxes[2] is quoted.
    if (boxes.size() > boxes_) {
      *refusal_ = std::string(MSG_STEP_BOX) + boxes[boxes_].text;
      return false;
    }
    if (const std::optional<std::string> wrong = shown ? shown() : std::nullopt) {
      *refusal_ = *wrong;
      return false;
    }
    return true;
  }

 private:
  OperatorSession& session_;
  // Null means that nobody looks: After then checks neither boxes nor controls. The string belongs
  // to the caller and has to outlive this object.
  std::string* refusal_;
  size_t boxes_;
};

// The click is an argument of After, so it has been made and waited for before After looks at the
// screen.
bool ClickModeLooking(OperatorSession& session, SetupLook& look, int mode) {
  return look.After(ClickMode(session, mode), [&session, mode]() -> std::optional<std::string> {
    // The screen shows the mode, and the dialog took it: its run follows
    // its own field, not the button.
    if (ShownMode(session) != mode || session.Dialog().bmpspi != mode) return std::string(MSG_STEP_MODE);
    return std::nullopt;
  });
}

}  // namespace

// The order is "Efuse", texts, check box, then "SPI" last. With SPI shown, no mode given and --mac
// present, "Efuse" is clicked, the MAC typed and "SPI" clicked again; without any setting to
// enter, nothing is clicked.
bool EnterSettingsAndMode(OperatorSession& session, const ParsedArguments& parsed, int mode,
                          std::string* refusal) {
  mfc::DialogDriver& driver = session.Driver();
  SetupLook look(session, refusal);
  // Read before the first click, because this is the mode to return to when none was asked for.
  const int shown = ShownMode(session);
  bool typing = parsed.Value("bspi") != nullptr;
  for (const TypedSetting& setting : kTypedSettings) typing = typing || parsed.Value(setting.option) != nullptr;

  // Efuse mode wanted, or settings to type into controls only Efuse mode
  // enables: click "Efuse" first, so the settings file never holds the
  // new texts before the button that uses them is pressed.
  if ((mode == MODE_EFUSE || typing) && shown != MODE_EFUSE && !ClickModeLooking(session, look, MODE_EFUSE)) {
    return false;
  }
  for (const TypedSetting& setting : kTypedSettings) {
    const std::string* value = parsed.Value(setting.option);
    if (value == nullptr) continue;
    // Reads the control back, so a text it cut short or changed is noticed. An unreadable control
    // counts as empty.
    const bool typed = look.After(driver.TypeText(setting.control, *value), [&]() -> std::optional<std::string> {
      if (driver.Text(setting.control).value_or("") == *value) return std::nullopt;
      return std::string("--") + setting.option + MSG_STEP_TEXT;
    });
    if (!typed) return false;
  }
  if (const std::string* bspi = parsed.Value("bspi")) {
    // Any value but "1" means unchecked, so the option has to be validated before it gets here.
    const int wanted = *bspi == "1" ? BST_CHECKED : BST_UNCHECKED;
    if (!driver.WaitIdle()) return false;
    // A click toggles the box, so it is made only when the state differs; clicking a box that is
    // already right would undo it. The wait above lets the state settle before it is read.
    const bool clicked = driver.Check(IDC_SPI_ENABLE) == wanted || driver.Click(IDC_SPI_ENABLE);
    const bool checked = look.After(clicked, [&]() -> std::optional<std::string> {
      if (driver.Check(IDC_SPI_ENABLE) == wanted) return std::nullopt;
      return std::string(MSG_STEP_CHECK);
    });
    if (!checked) return false;
  }
  if (!driver.WaitIdle()) return false;
  // SPI wanted, or SPI shown before the settings had to be typed.
  const int last = mode == MODE_NOT_GIVEN ? shown : mode;
  if (last == MODE_SPI && ShownMode(session) != MODE_SPI && !ClickModeLooking(session, look, MODE_SPI)) {
    return false;
  }
  // The mode asked for is the mode shown, also where no click was needed.
  if (refusal != nullptr && mode != MODE_NOT_GIVEN &&
      (ShownMode(session) != mode || session.Dialog().bmpspi != mode)) {
    *refusal = MSG_STEP_MODE;
    return false;
  }
  return true;
}

// A control that cannot be read gives an empty text. The program command lays its options over
// this result and checks it before the first click.
EFUSE_SETTINGS ShownSettings(OperatorSession& session) {
  mfc::DialogDriver& driver = session.Driver();
  EFUSE_SETTINGS shown;
  shown.mac = driver.Text(IDC_MAC).value_or("");
  shown.manu = driver.Text(IDC_MANU).value_or("");
  shown.pros = driver.Text(IDC_PROS).value_or("");
  shown.vid = driver.Text(IDC_VID).value_or("");
  shown.pid = driver.Text(IDC_PID).value_or("");
  shown.led = driver.Text(IDC_LED).value_or("");
  shown.bspi = driver.Check(IDC_SPI_ENABLE) == BST_CHECKED ? 1 : 0;
  return shown;
}

// Goes through the driver's whole record, not just what is new. A caller asking about one step has
// to compare counts before and after it, as the program command does around its click.
bool ReportMessageBoxes(OperatorSession& session, std::ostream& err) {
  const std::vector<mfc::MessageBoxRecord> boxes = session.Driver().MessageBoxes();
  for (const mfc::MessageBoxRecord& box : boxes) err << box.text << '\n';
  return !boxes.empty();
}

std::string MessageText(OperatorSession& session) {
  const std::string text = session.Driver().Text(IDC_MESSAGE).value_or("");
  std::string shown;
  for (size_t k = 0; k < text.size(); ++k) {
    // Drops a CR only directly before an LF: "a\r\nb" becomes "a\nb", while a lone CR stays, also
    // as the last character.
    if (text[k] == '\r' && k + 1 < text.size() && text[k + 1] == '\n') continue;
    shown += text[k];
  }
  return shown;
}

int ExitByPicture(OperatorSession& session) {
  const auto picture = session.Driver().Picture(IDC_RESULT_PICTURE);
  // A missing picture counts as a failure, so a run that showed no result cannot exit as passed.
  return picture && picture->resourceId == IDB_PASS ? EXIT_PASS : EXIT_FAIL;
}

}  // namespace kd5510
