// A real PostgreSQL server for one test or suite: made by initdb in a
// temporary directory, run by pg_ctl as an unprivileged user when the test
// runs as root, listening on a Unix socket in that directory only (no TCP),
// with password-free (trust) access for its one superuser. Stopped and
// removed when the object goes, also when the test fails.
#pragma once

#include <string>
#include <vector>

namespace kd5510::testing {

class PostgresServer {
 public:
  PostgresServer() = default;
  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  // Why no server can be made on this machine (no PostgreSQL binaries, no
  // unprivileged user to run it as); empty when one can.
  static std::string Unavailable();

  // Makes the cluster on the first start; false (with a test failure naming
  // the server's log) when it does not come up.
  bool Start();
  // A fast shutdown: sessions are cut off, as when a server goes away.
  bool Stop();
  bool Running() const { return running_; }

  // A new, empty database; its libpq key=value connection string.
  std::string NewDatabase(const std::string& name);
  // The same database as a postgresql:// URI.
  std::string Uri(const std::string& database) const;
  std::string ConnInfo(const std::string& database) const;
  const std::string& SocketDir() const { return dir_; }

 private:
  bool RunAsServerUser(const std::string& program, const std::vector<std::string>& args);
  void KillLeftovers();

  std::string dir_;   // socket directory; the cluster lives in dir_/data
  std::string bin_;   // the PostgreSQL bin directory
  bool running_ = false;
};

}  // namespace kd5510::testing
