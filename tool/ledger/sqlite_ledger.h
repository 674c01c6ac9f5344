// The ledger in a SQLite file, for the tools and folders of one machine:
// WAL mode so readers never wait for a writer, a busy timeout, and each
// reservation in a BEGIN IMMEDIATE transaction, which writers take one at a
// time.
#pragma once

#include <memory>
#include <string>

#include "tool/ledger/address_ledger.h"

namespace kd5510 {

// `path` need not exist until Init creates it.
LedgerStatus OpenSqliteLedger(const std::string& path, const LedgerOptions& options,
                              std::unique_ptr<AddressLedger>& ledger, std::string& cause);

}  // namespace kd5510
