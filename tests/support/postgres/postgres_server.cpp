/*
 * Runs a private PostgreSQL cluster by calling initdb and pg_ctl as child programs, and talks to
 * it through libpq. Start makes the directory and cluster the first time, and later starts reuse
 * the same data, so databases survive a Stop. Both steps go through RunAsServerUser, which changes
 * user when the test is root and turns a non-zero exit code into a test failure with the log's
 * tail. The connection strings are built from the directory, so they mean something only after
 * Start has made it.
 */
#include "tests/support/postgres/postgres_server.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/process/run_program.h"

namespace kd5510::testing {
namespace {

// Unavailable looks this account up, Start gives it the directory, and RunAsServerUser switches to
// it, so the three must agree.
constexpr const char* kServerUser = "nobody";
constexpr const char* kSuperuser = "kdledger";
constexpr const char* kPort = "5432";  // names the socket file only

// The newest /usr/lib/postgresql/<version>/bin holding initdb and pg_ctl.
std::string BinDirectory() {
  std::error_code error;
  std::vector<std::filesystem::path> found;
  // With the error code given, a missing directory yields an empty loop instead of an exception,
  // and the caller sees an empty path.
  for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", error)) {
    const std::filesystem::path bin = entry.path() / "bin";
    if (std::filesystem::exists(bin / "initdb", error) && std::filesystem::exists(bin / "pg_ctl", error)) {
      found.push_back(bin);
    }
  }
  if (found.empty()) return {};
  // Versions are compared as numbers: as text "9" would sort after "16", as numbers 9 comes first
  // and 16 is taken from the back.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return std::stoi(a.parent_path().filename().string()) < std::stoi(b.parent_path().filename().string());
  });
  return found.back().string();
}

// Keeps the last 2000 bytes, where the reason for a failed start normally stands. A log that does
// not exist yet gives an empty text.
std::string Tail(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  return all.size() > 2000 ? all.substr(all.size() - 2000) : all;
}

// The server's own environment: none of the test's PG* settings, one locale.
std::vector<std::string> ServerEnvironment() { return EnvironmentWith({"LC_ALL=C", "TZ=UTC"}, "PG"); }

}  // namespace

std::string PostgresServer::Unavailable() {
  if (BinDirectory().empty()) return "no PostgreSQL server binaries in /usr/lib/postgresql/*/bin (Debian package postgresql)";
  // The account and setpriv matter only to root; any other user runs the server as itself.
  if (geteuid() == 0) {
    if (getpwnam(kServerUser) == nullptr) return std::string("no user ") + kServerUser + " to run the server as";
    if (access("/usr/bin/setpriv", X_OK) != 0) return "no setpriv (util-linux) to run the server unprivileged";
  }
  return {};
}

// Runs the program to its end with the PG variables stripped, so settings of the test's shell
// cannot redirect initdb or pg_ctl. As root it goes through setpriv, which takes the user by name
// and the group as that account's numeric id, and "--" keeps the program's own options from being
// read as setpriv's.
bool PostgresServer::RunAsServerUser(const std::string& program, const std::vector<std::string>& args) {
  ProcessResult result;
  if (geteuid() == 0) {
    // PostgreSQL refuses to run as root.
    std::vector<std::string> wrapped = {"--reuid=" + std::string(kServerUser), "--regid=" + std::to_string(getpwnam(kServerUser)->pw_gid),
                                        "--clear-groups", "--", program};
    wrapped.insert(wrapped.end(), args.begin(), args.end());
    result = RunProgram("/usr/bin/setpriv", wrapped, ServerEnvironment());
  } else {
    result = RunProgram(program, args, ServerEnvironment());
  }
  if (result.code == 0) return true;
  ADD_FAILURE() << program << " failed (" << result.code << "): " << result.out << result.err
                << "\nserver log:\n" << Tail(dir_ + "/server.log");
  return false;
}

bool PostgresServer::Start() {
  if (running_) return true;
  // The directory doubles as the mark that the cluster was set up: initdb refuses a data directory
  // that is not empty, so a restart must not run it again.
  if (dir_.empty()) {
    bin_ = BinDirectory();
    char pattern[] = "/tmp/kd-pg-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
      ADD_FAILURE() << "cannot make a directory for the server";
      return false;
    }
    dir_ = pattern;
    // mkdtemp makes the directory with mode 0700 for root, so without the change of owner the
    // server account could not enter it.
    if (geteuid() == 0) {
      const passwd* user = getpwnam(kServerUser);
      if (user == nullptr || chown(dir_.c_str(), user->pw_uid, user->pw_gid) != 0) {
        ADD_FAILURE() << "cannot give " << dir_ << " to " << kServerUser;
        return false;
      }
    }
    if (!RunAsServerUser(bin_ + "/initdb", {"-D", dir_ + "/data", "-U", kSuperuser, "-A", "trust", "-E", "UTF8",
                                            "--locale=C", "--no-sync"})) {
      return false;
    }
  }
  // No TCP at all; the socket in the test's own directory.
  const std::string options = "-c listen_addresses='' -k " + dir_ + " -p " + kPort + " -c fsync=off";
  // "-w" makes pg_ctl return only once the server accepts connections, or after 60 seconds, which
  // is within RunProgram's default limit of 120. "-l" sends the server's output to the log;
  // otherwise the server would inherit the pipes RunProgram reads, and they would stay open after
  // pg_ctl ended.
  running_ = RunAsServerUser(bin_ + "/pg_ctl",
                             {"-D", dir_ + "/data", "-l", dir_ + "/server.log", "-w", "-t", "60", "-o", options, "start"});
  return running_;
}

bool PostgresServer::Stop() {
  if (!running_) return true;
  running_ = false;
  return RunAsServerUser(bin_ + "/pg_ctl", {"-D", dir_ + "/data", "-m", "fast", "-w", "-t", "60", "stop"});
}

// The first line of postmaster.pid is the postmaster's process id. A missing or unreadable file
// leaves 0, and the check above 1 matters because kill with 0 or a negative number addresses whole
// groups of processes.
void PostgresServer::KillLeftovers() {
  // A postmaster pg_ctl could not stop: its backends end when it does.
  std::ifstream pidFile(dir_ + "/data/postmaster.pid");
  pid_t pid = 0;
  if (pidFile >> pid && pid > 1) kill(pid, SIGKILL);
}

PostgresServer::~PostgresServer() {
  if (dir_.empty()) return;
  // The server has to be gone before its directory is removed, or it could still write files
  // there.
  if (running_ && !Stop()) KillLeftovers();
  std::error_code error;
  std::filesystem::remove_all(dir_, error);
}

// libpq takes a host that begins with a slash as a socket directory, and the port then only
// completes the socket's file name.
std::string PostgresServer::ConnInfo(const std::string& database) const {
  return "host=" + dir_ + " port=" + kPort + " user=" + kSuperuser + " dbname=" + database;
}

// The directory holds slashes, so it cannot stand in the URI's host part; that stays empty and the
// directory follows as the host parameter.
std::string PostgresServer::Uri(const std::string& database) const {
  return "postgresql://" + std::string(kSuperuser) + "@/" + database + "?host=" + dir_ + "&port=" + kPort;
}

std::string PostgresServer::NewDatabase(const std::string& name) {
  // CREATE DATABASE needs a session in some existing database, and initdb always makes one called
  // postgres.
  PGconn* conn = PQconnectdb(ConnInfo("postgres").c_str());
  if (PQstatus(conn) != CONNECTION_OK) {
    ADD_FAILURE() << "cannot connect to the test server: " << PQerrorMessage(conn);
  } else {
    PGresult* result = PQexec(conn, ("CREATE DATABASE " + name).c_str());
    if (PQresultStatus(result) != PGRES_COMMAND_OK) {
      ADD_FAILURE() << "cannot make database " << name << ": " << PQerrorMessage(conn);
    }
    PQclear(result);
  }
  // libpq wants PQfinish for a failed connection too, so both branches end here. The string is
  // returned even after a failure, which the test has recorded by then.
  PQfinish(conn);
  return ConnInfo(name);
}

}  // namespace kd5510::testing
