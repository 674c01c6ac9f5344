// What a programming run did to each adapter it served, for callers that
// report a run adapter by adapter rather than as the message text.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace kd5510 {

// Outcome texts of one adapter.
constexpr char RUN_OUTCOME_PASS[] = "pass";
constexpr char RUN_OUTCOME_FAIL[] = "fail";
constexpr char RUN_OUTCOME_SKIPPED[] = "skipped";
constexpr char RUN_OUTCOME_STOPPED[] = "stopped";
constexpr char RUN_OUTCOME_REFUSED[] = "refused";
constexpr char RUN_OUTCOME_HALF_BURNED[] = "half-burned";
constexpr char RUN_OUTCOME_BUSY[] = "busy";  // another run holds the adapter

// Why an adapter was left alone: one word each, for software to act on.
constexpr char RUN_REASON_HOLDS_MAC[] = "holds-burned-mac";
constexpr char RUN_REASON_HALF_BURNED[] = "half-burned";
constexpr char RUN_REASON_RANGE_USED_UP[] = "range-used-up";
constexpr char RUN_REASON_NO_BOARD_ADDRESS[] = "no-board-address";
constexpr char RUN_REASON_UNUSABLE_IDS[] = "unusable-ids";
constexpr char RUN_REASON_NOT_RESERVED[] = "settings-not-writable";
constexpr char RUN_REASON_ADAPTER_HELD[] = "adapter-held";
constexpr char RUN_REASON_LEDGER_USED_UP[] = "ledger-used-up";
constexpr char RUN_REASON_LEDGER_UNREACHABLE[] = "ledger-unreachable";
constexpr char RUN_REASON_LEDGER_REFUSED[] = "ledger-refused";

using RunClock = std::chrono::system_clock;

struct RunOutcome {
  int slot;               // the adapter's slot; NO_ADAPTER for an entry that resolved to none
  std::string macBefore;  // the MAC the search read from it
  std::string macAfter;   // the MAC burned into it, empty when none was
  std::string outcome;    // one of the outcome texts above
  std::string message;    // the line the run reported for it, without its CR LF
  std::vector<std::string> skippedInLog = {};  // addresses log.txt held, passed over on its way
  std::string reason = {};                     // a reason word above when it was left alone
  RunClock::time_point started = {};           // its turn began
  RunClock::time_point ended = {};             // its verdict was in
  // Why it failed, when the run could tell more than its line; not part of
  // the dialog's text. Empty otherwise.
  std::string cause = {};
};

// What another run held that a run or a save of this dialog needed, so it
// did nothing. A new shared thing a run takes goes here.
enum class HeldBy { Nothing, SettingsFile, Ledger };

}  // namespace kd5510
