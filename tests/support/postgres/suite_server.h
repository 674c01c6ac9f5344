// One PostgreSQL server for a whole suite: started on first use, stopped
// and removed when the suite's process ends.
#pragma once

#include <string>

#include "tests/support/postgres/postgres_server.h"

namespace kd5510::testing {

// The running server, or nullptr with the reason a test should skip (no
// PostgreSQL here) or fail (it did not start).
PostgresServer* SuitePostgresServer(std::string& why);

// A database name no other test of the process has used.
std::string FreshDatabaseName();

}  // namespace kd5510::testing
