// One adapter's SPI flash programming within a run: the same steps whether
// the run serves its adapters one after another or several at once.
#pragma once

#include "tool/shell/adapter_turn.h"
#include "tool/shell/run_ledger.h"

namespace kd5510 {

// Programs the flash of the adapter of `turn`. One at a time, its progress
// lines show as they come and its bytes go to the dialog's progress; several
// at once, each goes to the adapter's row of the job board and its lines
// come whole at its end. With a `ledger`, the adapter, the image it was
// given and how it ended are recorded there.
Outcome ProgramSpiAt(AdapterTurn& turn, RunLedger* ledger);

}  // namespace kd5510
