// Two cabled adapters of one kd5510d with --netdev, each interface in a
// namespace of its own with a link-local IPv4 address, up, carrier on.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "tests/support/host/host_process.h"
#include "tests/support/netns/test_namespace.h"

namespace netdev_test {

using namespace std::chrono_literals;

// A few link polls (2 s each) under a sanitizer.
constexpr std::chrono::milliseconds kLinkWait = 8s;

struct Side {
  std::string link;     // the interface name
  std::string address;  // IPv4, link-local
  std::string mac;      // as `ip link` shows it
};

class CabledPair {
 public:
  CabledPair();
  // Starts the host and brings both interfaces up in their namespaces.
  bool Start();

  kd5510::testing::HostProcess& Host() { return host_; }
  const kd5510::testing::TestNamespace& Ns(int side) const { return side == 0 ? a_ : b_; }
  const Side& At(int side) const { return sides_[side]; }
  // Puts an interface that came back into the test's namespace (after a
  // replug) back into its own, addressed and up, and waits for carrier.
  bool Settle(int side);
  // ping from one side to the other: true when every echo came back.
  bool Ping(int from, const std::string& to, int count = 3, const std::string& interface = "");

 private:
  // Declared first: gone after the host, which removes the interfaces.
  kd5510::testing::TestNamespace a_;
  kd5510::testing::TestNamespace b_;
  kd5510::testing::HostProcess host_;
  std::string format_;
  Side sides_[2];
};

// The MAC of `link` inside `ns`, lower-case with colons.
std::string LinkAddress(const kd5510::testing::TestNamespace& ns, const std::string& link);

}  // namespace netdev_test
