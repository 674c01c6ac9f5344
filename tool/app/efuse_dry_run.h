// program --mode efuse --dry-run: reads each chosen adapter's efuse area
// and shows what a run would write there, writing nothing.
#pragma once

#include <iosfwd>

#include "tool/app/operator_steps.h"
#include "tool/app/options.h"

namespace kd5510 {

// The settings are .\MPConf.ini's with the options over them; the file is
// only read. Exit 0 when every chosen adapter could be burned (or would be
// skipped), 1 when one could not or none is listed, 2 for settings a run
// would refuse.
int RunEfuseDryRun(const ParsedArguments& parsed, const EntryChoice& choice, std::ostream& out,
                   std::ostream& err);

}  // namespace kd5510
