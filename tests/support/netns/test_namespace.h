// A network namespace a test makes for the interfaces it moves there, with
// link-local addresses only; removed when the object goes, also when the
// test fails. Names carry the test process's id, so suites running side by
// side never meet.
//
//   if (std::string why = NetnsUnavailable(); !why.empty()) GTEST_SKIP() << why;
//   TestNamespace a("kta");
//   a.Adopt("kd0");                                 // from the test's namespace
//   a.Ip({"addr", "add", "169.254.1.1/16", "dev", "kd0"});
//   a.Run({"ping", "-c", "1", "169.254.1.2"});
//   a.Within([&] { /* sockets made here live in the namespace */ });
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/process/run_program.h"

namespace kd5510::testing {

// Why namespaces and interfaces cannot be made here (not root, no
// /dev/net/tun, no `ip`); empty when they can.
std::string NetnsUnavailable();

// `prefix` followed by the process id and a count, at most 15 bytes (an
// interface name's limit): unique among every test process running.
std::string UniqueName(const std::string& prefix);

class TestNamespace {
 public:
  explicit TestNamespace(const std::string& prefix);
  // Removes the namespace; interfaces still in it go with it.
  ~TestNamespace();
  TestNamespace(const TestNamespace&) = delete;
  TestNamespace& operator=(const TestNamespace&) = delete;

  const std::string& Name() const { return name_; }
  bool Made() const { return made_; }

  // `command` inside the namespace, run to its end within `limit`.
  ProcessResult Run(const std::vector<std::string>& command,
                    std::chrono::milliseconds limit = std::chrono::seconds(60)) const;
  // `ip -n NAME args...`; true when it succeeds (its error added to the
  // test's failure otherwise).
  bool Ip(const std::vector<std::string>& args) const;
  // Moves interface `link` of the test's own namespace here.
  bool Adopt(const std::string& link) const;
  // /sys/class/net/LINK/ATTRIBUTE as seen inside; empty when it cannot be read.
  std::string LinkAttribute(const std::string& link, const std::string& attribute) const;
  // Waits up to `limit` until the attribute reads `value`.
  bool WaitLinkAttribute(const std::string& link, const std::string& attribute,
                         const std::string& value, std::chrono::milliseconds limit) const;
  // The link's IPv6 link-local address once it may be used (duplicate
  // address detection done), empty before.
  std::string LinkLocalAddress(const std::string& link) const;
  // Waits up to `limit` for it.
  std::string WaitLinkLocalAddress(const std::string& link, std::chrono::milliseconds limit) const;

  // Runs `work` on a thread of its own inside the namespace and waits for
  // it: sockets it makes belong to the namespace. False when the namespace
  // cannot be entered (work not run).
  bool Within(const std::function<void()>& work) const;

 private:
  std::string name_;
  bool made_ = false;
};

// The interface `link` exists in the test's own namespace.
bool LinkExists(const std::string& link);

}  // namespace kd5510::testing
