// The ledger on a PostgreSQL server, for many stations: each reservation in
// one transaction that first locks the ledger's one meta row, so stations
// reserve one after another and never see the same lowest free address;
// a unique index on the addresses in use stands behind that.
#pragma once

#include <memory>
#include <string>

#include "tool/ledger/address_ledger.h"

namespace kd5510 {

// `conninfo`: a libpq URI or key=value string (a service file entry works).
LedgerStatus OpenPostgresLedger(const std::string& conninfo, const LedgerOptions& options,
                                std::unique_ptr<AddressLedger>& ledger, std::string& cause);

}  // namespace kd5510
