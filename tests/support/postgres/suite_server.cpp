#include "tests/support/postgres/suite_server.h"

#include <memory>

namespace kd5510::testing {

PostgresServer* SuitePostgresServer(std::string& why) {
  // Destroyed at exit, which stops the server and removes its directory.
  static std::unique_ptr<PostgresServer> server;
  static bool tried = false;
  why = PostgresServer::Unavailable();
  if (!why.empty()) return nullptr;
  if (!tried) {
    tried = true;
    server = std::make_unique<PostgresServer>();
    server->Start();
  }
  // A test may have stopped it and failed before starting it again.
  if (!server->Running() && !server->Start()) {
    why = "the suite's PostgreSQL server did not start";
    return nullptr;
  }
  return server.get();
}

std::string FreshDatabaseName() {
  static int next = 0;
  return "ledger_test_" + std::to_string(++next);
}

}  // namespace kd5510::testing
