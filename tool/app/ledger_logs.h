// The SUCCESS lines of existing log.txt files, for a ledger import.
#pragma once

#include <string>
#include <vector>

#include "tool/ledger/address_ledger.h"

namespace kd5510 {

// Every SUCCESS line of the file at `path`, in order, its address text and
// its time in UTC (empty for a line without one). False, with the reason,
// when the file cannot be read.
bool ReadLoggedBurns(const std::string& path, std::vector<LoggedBurn>& burns, std::string& error);

}  // namespace kd5510
