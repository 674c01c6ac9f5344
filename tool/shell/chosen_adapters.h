// Which adapters a programming run serves, in which order, and how many at
// once: the selected one; or, for "Select All", every listed one in list
// order (or the slots the command named, in its order), one after another or
// up to the dialog's job count side by side.
#pragma once

#include <functional>
#include <string>

#include "tool/shell/adapter_turn.h"

namespace kd5510 {

using ProgramTarget = std::function<Outcome(AdapterTurn& turn)>;

// Hands `program` each chosen adapter until one fails or stops; that one's
// outcome is the run's. Side by side, a failure starts no further adapter
// while those already going finish; a stop lets each finish what it must.
// With no adapter selected the message text says so and the run fails.
// `phase`: what a job board row shows as an adapter begins.
Outcome ForEachChosenAdapter(RunRecord& record, const ProgramTarget& program, const std::string& phase);

// Whether the dialog's next run serves several adapters at once.
bool RunsTogether(const CKD5510EfuseDlg& dialog);

}  // namespace kd5510
