#include "tool/app/exit_decision.h"

#include <algorithm>

#include "tool/app/exit_codes.h"

namespace kd5510 {

BoardEnd BoardEndOf(std::string_view outcome) {
  if (outcome == RUN_OUTCOME_PASS) return BoardEnd::Done;
  if (outcome == RUN_OUTCOME_SKIPPED) return BoardEnd::Skipped;
  if (outcome == RUN_OUTCOME_BUSY) return BoardEnd::Busy;
  if (outcome == RUN_OUTCOME_STOPPED) return BoardEnd::Stopped;
  // fail, refused, half-burned, and any outcome this does not know: a
  // board nobody can vouch for counts as failed.
  return BoardEnd::Failed;
}

int ExitCodeOf(const CommandEnd& end) {
  const auto any = [&end](BoardEnd wanted) {
    return std::find(end.boards.begin(), end.boards.end(), wanted) != end.boards.end();
  };
  if (end.interrupted || any(BoardEnd::Stopped)) return EXIT_INTERRUPTED;
  // A failed board needs a look at the bench; a held one only a second try.
  if (end.failedBeside || any(BoardEnd::Failed)) return EXIT_FAIL;
  if (end.heldBy != HeldBy::Nothing || any(BoardEnd::Busy)) return EXIT_BUSY;
  if (!any(BoardEnd::Done)) return EXIT_NOTHING_DONE;
  return EXIT_PASS;
}

const char* RunOutcomeWord(int exitCode) {
  switch (exitCode) {
    case EXIT_PASS: return "pass";
    case EXIT_BUSY: return "busy";
    case EXIT_NOTHING_DONE: return "skipped";
    case EXIT_INTERRUPTED: return "stopped";
    default: return "fail";
  }
}

}  // namespace kd5510
