// What a programming run did to each adapter it served, for callers that
// report a run adapter by adapter rather than as the message text.
#pragma once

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

struct RunOutcome {
  int slot;               // the adapter's slot; NO_ADAPTER for an entry that resolved to none
  std::string macBefore;  // the MAC the search read from it
  std::string macAfter;   // the MAC burned into it, empty when none was
  std::string outcome;    // one of the outcome texts above
  std::string message;    // the line the run reported for it, without its CR LF
  std::vector<std::string> skippedInLog = {};  // addresses log.txt held, passed over on its way
  // Why it failed, when the run could tell more than its line; not part of
  // the dialog's text. Empty otherwise.
  std::string cause = {};
};

}  // namespace kd5510
