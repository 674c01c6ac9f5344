// A ledger report as the ledger command prints it: a table of attempts and
// SPI runs with the summary below, or one JSON document.
#pragma once

#include <iosfwd>
#include <nlohmann/json.hpp>
#include <string>

#include "tool/ledger/address_ledger.h"

namespace kd5510 {

void PrintLedgerReport(std::ostream& out, const LedgerReport& report);

nlohmann::json LedgerReportJson(const std::string& printableUrl, const LedgerReport& report);

}  // namespace kd5510
