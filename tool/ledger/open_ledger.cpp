// Which back end a ledger URL names.
#include "tool/ledger/address_ledger.h"
#include "tool/ledger/ledger_url.h"
#include "tool/ledger/postgres_ledger.h"
#include "tool/ledger/sqlite_ledger.h"

namespace kd5510 {

LedgerStatus OpenLedger(const std::string& url, std::unique_ptr<AddressLedger>& ledger, std::string& cause,
                        const LedgerOptions& options) {
  switch (LedgerBackEndOf(url)) {
    case LedgerBackEnd::Sqlite:
      return OpenSqliteLedger(SqlitePathOf(url), options, ledger, cause);
    case LedgerBackEnd::Postgres:
      return OpenPostgresLedger(url, options, ledger, cause);
    case LedgerBackEnd::None:
      break;
  }
  cause = "no ledger is named by " + PrintableLedgerUrl(url) +
          ": give sqlite:PATH, postgresql://... or a libpq key=value string";
  return LedgerStatus::Refused;
}

}  // namespace kd5510
