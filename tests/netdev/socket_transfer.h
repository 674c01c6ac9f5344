// Transfers between two namespaces made by the test's own sockets, so the
// bytes that arrive can be compared with the bytes sent: a TCP stream of
// seeded pseudo-random bytes, and numbered UDP datagrams over IPv6
// link-local. A datagram whose checksum is wrong never arrives: the
// receiving kernel drops it.
#pragma once

#include <cstdint>
#include <string>

#include "tests/support/netns/test_namespace.h"

namespace netdev_test {

struct StreamOutcome {
  uint64_t bytes = 0;  // what the receiver read
  uint64_t hash = 0;   // FNV-1a of it
};

// The FNV-1a hash of the `bytes` the stream of `seed` sends.
uint64_t StreamHash(uint64_t bytes, uint32_t seed);

// Sends `bytes` from `from` to `toAddress` (IPv4) in `to` over TCP.
StreamOutcome SendStream(const kd5510::testing::TestNamespace& from,
                         const kd5510::testing::TestNamespace& to, const std::string& toAddress,
                         uint64_t bytes, uint32_t seed);

// Sends `count` datagrams of 1200 bytes from `from`, out of interface
// `fromLink`, to the IPv6 link-local `toAddress` in `to`; returns how many
// arrived with their bytes intact.
unsigned SendDatagrams(const kd5510::testing::TestNamespace& from, const std::string& fromLink,
                       const kd5510::testing::TestNamespace& to, const std::string& toAddress,
                       unsigned count);

}  // namespace netdev_test
