// Each board a command chose, as the command line reports it: the boards
// the run served with their records, and the chosen ones it never reached,
// each with which board it is, what became of it and why; as JSON and as
// a trace line on stderr.
#pragma once

#include <iosfwd>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tool/app/exit_decision.h"
#include "tool/shell/run_outcome.h"

namespace kd5510 {

// Why a chosen board was not served: the run ended before its turn, or the
// run did not start because another run held the settings file.
constexpr char BOARD_REASON_NOT_REACHED[] = "not-reached";
constexpr char BOARD_REASON_SETTINGS_HELD[] = "settings-held";

// A listed adapter the command chose, as the list showed it before the run.
struct ChosenBoard {
  int slot;
  std::string mac;
  int position = 0;  // its device-list entry
};

// The boards the run served in the order it served them, then each chosen
// board it did not serve, as skipped with the reason: `held` says whether
// the settings file kept the whole run off.
std::vector<RunOutcome> EveryChosenBoard(const std::vector<RunOutcome>& served,
                                         const std::vector<ChosenBoard>& chosen, HeldBy held);

std::vector<BoardEnd> BoardEnds(const std::vector<RunOutcome>& boards);

// ISO 8601 in UTC with milliseconds: 2026-12-15T06:46:56.123Z.
std::string IsoUtcText(RunClock::time_point when);

// One board's JSON object: device, macBefore, macAfter, outcome, message,
// and, when they apply, reason, started and ended (null for a board the
// run never reached), skippedInLog.
nlohmann::json BoardJson(const RunOutcome& board);

// "<device> (<MAC>) <what became of it>: <why>" for a board left alone,
// refused, held or not reached; empty for one passed, failed or stopped.
std::string BoardTrace(const RunOutcome& board);

// The trace line of each board that has one, after the program name.
void PrintBoardTraces(std::ostream& err, const std::vector<RunOutcome>& boards);

}  // namespace kd5510
