/*
 * Turns the outcomes of a run into what people and programs read: sentences for stderr, JSON
 * entries and board ends. EveryChosenBoard first completes the list with the boards the run did
 * not serve, so that the other functions can report on them as well. The stderr lines and the
 * messages of those added boards share one wording, built by WhoAndWhy from the slot, the MAC and
 * the reason code.
 */
#include "tool/app/board_report.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <ostream>
#include <string_view>

#include "common/device_names.h"
#include "tool/app/messages.h"
#include "tool/shell/efuse_dlg.h"
#include "tool/shell/settings_lock.h"

namespace kd5510 {
namespace {

// Pairs a reason code with its sentence. The view compares by content, so a reason held in a
// std::string matches.
struct ReasonText {
  std::string_view reason;
  const char* text;
};

// What the operator reads for each reason; the settings file held is
// named with its path where it is printed.
constexpr ReasonText kReasonTexts[] = {
    {RUN_REASON_HOLDS_MAC, "skipped: it holds a burned MAC (--reburn gives it a new one)"},
    {RUN_REASON_HALF_BURNED, "not passed: it is half-burned (--finish completes it)"},
    {RUN_REASON_RANGE_USED_UP, "refused: the MAC range is used up"},
    {RUN_REASON_NO_BOARD_ADDRESS, "refused: the next address is no address a board may get"},
    {RUN_REASON_UNUSABLE_IDS, "refused: the VID or PID is 0000 or FFFF"},
    {RUN_REASON_NOT_RESERVED, "refused: ./MPConf.ini could not be written to reserve its address"},
    {RUN_REASON_ADAPTER_HELD, "busy: another run holds it"},
    {RUN_REASON_LEDGER_USED_UP, "refused: the ledger's MAC block is used up"},
    {RUN_REASON_LEDGER_UNREACHABLE, "busy: the ledger cannot be reached"},
    {RUN_REASON_LEDGER_REFUSED, "refused: the ledger gave no address"},
    {BOARD_REASON_NOT_REACHED, "not reached: the run ended before its turn"},
};

std::string DeviceText(int slot) {
  return slot == NO_ADAPTER ? std::string("-") : DeviceBaseName(static_cast<unsigned>(slot));
}

// The settings file case stands apart from the table because its path is known only at run time. A
// reason without a table entry is returned as it is, so a new code still shows up in the output,
// only without a sentence.
std::string ReasonSentence(const std::string& reason) {
  if (reason == BOARD_REASON_SETTINGS_HELD) {
    return "not reached: " + SettingsFilePath() + " is held by another run";
  }
  const auto found = std::find_if(std::begin(kReasonTexts), std::end(kReasonTexts),
                                  [&reason](const ReasonText& r) { return r.reason == reason; });
  return found == std::end(kReasonTexts) ? reason : found->text;
}

// For example "- (0A1B2C3D4E01) busy: another run holds it" for a board without an adapter; an
// empty MAC drops the brackets.
std::string WhoAndWhy(int slot, const std::string& mac, const std::string& reason) {
  std::string text = DeviceText(slot);
  if (!mac.empty()) text += " (" + mac + ")";
  return text + ' ' + ReasonSentence(reason);
}

}  // namespace

// Served boards keep their order and come first, then the unserved ones in the order chosen. With
// slot 1 served out of 0, 1 and 2, the result is 1, 0, 2.
std::vector<RunOutcome> EveryChosenBoard(const std::vector<RunOutcome>& served,
                                         const std::vector<ChosenBoard>& chosen, HeldBy held) {
  std::vector<RunOutcome> boards = served;
  // One reason covers all the boards left over, since what held the run up kept each of them from
  // its turn.
  const char* reason = held == HeldBy::SettingsFile ? BOARD_REASON_SETTINGS_HELD
                       : held == HeldBy::Ledger     ? RUN_REASON_LEDGER_UNREACHABLE
                                                    : BOARD_REASON_NOT_REACHED;
  for (const ChosenBoard& board : chosen) {
    // Boards are matched by slot alone; a MAC that differs between the two lists does not matter.
    const bool wasServed = std::any_of(served.begin(), served.end(),
                                       [&board](const RunOutcome& s) { return s.slot == board.slot; });
    if (wasServed) continue;
    RunOutcome left{board.slot, board.mac, {}, RUN_OUTCOME_SKIPPED, WhoAndWhy(board.slot, board.mac, reason)};
    left.reason = reason;
    boards.push_back(std::move(left));
  }
  return boards;
}

std::vector<BoardEnd> BoardEnds(const std::vector<RunOutcome>& boards) {
  std::vector<BoardEnd> ends;
  for (const RunOutcome& board : boards) ends.push_back(BoardEndOf(board.outcome));
  return ends;
}

// Takes the time since the clock's epoch as a time_t, so that epoch must be the one time_t counts
// from. 1.5 seconds after it gives 1970-01-01T00:00:01.500Z.
std::string IsoUtcText(RunClock::time_point when) {
  const auto since = when.time_since_epoch();
  // Rounding down keeps the milliseconds within 0 to 999 even before the epoch: -0.25 s splits
  // into -1 s and 750 ms, where a plain cast would leave -250 ms.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since - seconds).count();
  const std::time_t whole = static_cast<std::time_t>(seconds.count());
  std::tm utc{};
  gmtime_r(&whole, &utc);
  char text[40];
  const size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  // Written over the terminator strftime left, at the length it returned.
  std::snprintf(text + length, sizeof text - length, ".%03dZ", static_cast<int>(millis));
  return text;
}

nlohmann::json BoardJson(const RunOutcome& board) {
  // A start time still at its default value marks a board the run never began on; both times are
  // then null instead of the epoch.
  const bool reached = board.started != RunClock::time_point{};
  nlohmann::json entry = {
      {"device", board.slot == NO_ADAPTER ? nlohmann::json() : nlohmann::json(DeviceText(board.slot))},
      {"macBefore", board.macBefore},
      // Unchanged unless the run burned one.
      {"macAfter", board.macAfter.empty() ? board.macBefore : board.macAfter},
      {"outcome", board.outcome},
      {"message", board.message},
      {"started", reached ? nlohmann::json(IsoUtcText(board.started)) : nlohmann::json()},
      {"ended", reached ? nlohmann::json(IsoUtcText(board.ended)) : nlohmann::json()},
  };
  if (!board.reason.empty()) entry["reason"] = board.reason;
  // What stderr says of it: a ledger's refusal, an outcome left unrecorded.
  if (!board.cause.empty()) entry["cause"] = board.cause;
  // The last three keys are left out when empty, so a reader must test for them; the keys above
  // are present in each entry.
  if (!board.skippedInLog.empty()) entry["skippedInLog"] = board.skippedInLog;
  return entry;
}

// An empty result means there is nothing to explain, and PrintBoardTraces then prints no line for
// the board.
std::string BoardTrace(const RunOutcome& board) {
  if (board.reason.empty()) return {};
  return WhoAndWhy(board.slot, board.macBefore, board.reason);
}

void PrintBoardTraces(std::ostream& err, const std::vector<RunOutcome>& boards) {
  for (const RunOutcome& board : boards) {
    const std::string trace = BoardTrace(board);
    if (!trace.empty()) err << TOOL_NAME << ": " << trace << '\n';
  }
  err.flush();
}

}  // namespace kd5510
