// The interfaces of two cabled adapters, each in a network namespace of the
// test's own, with a packet socket on each: numbered frames written to one
// interface go down the adapter's send path, across the cable and up the
// other adapter's receive path, and are read and checked byte for byte at
// the far interface. The frames carry a type nobody interprets and are
// addressed to the far adapter; nothing leaves the two namespaces, and
// nothing else crosses (no addresses, IPv6 off).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "tests/support/netns/test_namespace.h"

namespace kd5510::load_test {

// What a side read of one batch of frames from the other side.
struct Arrivals {
  unsigned intact = 0;   // numbered frames of the batch with the bytes sent
  unsigned damaged = 0;  // frames of the batch whose length or bytes differ
};

class InterfacePair {
 public:
  // The names the host gives the interfaces of the two adapters.
  InterfacePair(std::string link0, std::string link1);
  // Closes the sockets; the namespaces go with the object.
  ~InterfacePair();
  InterfacePair(const InterfacePair&) = delete;
  InterfacePair& operator=(const InterfacePair&) = delete;

  // Both namespaces made, IPv6 off in them.
  bool Made() const { return ns_[0].Made() && ns_[1].Made() && quiet_; }
  const std::string& Link(int side) const { return links_[side]; }

  // Brings the side's interface into its namespace (from the test's own,
  // where a new adapter puts it), up, waits up to `limit` for its carrier
  // and opens a packet socket on it. False with the reason in `error`.
  bool Settle(int side, std::chrono::milliseconds limit, std::string* error);
  // Forgets the side's socket: its interface is gone.
  void Drop(int side);
  // Waits up to `limit` for the side's carrier.
  bool WaitCarrier(int side, std::chrono::milliseconds limit) const;
  // The carrier changes the side's interface has seen; -1 when unreadable.
  long CarrierChanges(int side) const;

  // Writes frames 0 .. `count` - 1 of `batch` from `side` to the other
  // side's adapter, `gap` apart, until `stop` is set (when given); never
  // waits for room. Returns how many the interface took. The two sides
  // may send at once.
  unsigned Send(int side, uint32_t batch, uint32_t count, std::chrono::microseconds gap,
                const std::atomic<bool>* stop = nullptr);
  // Reads at `side` until frames 0 .. `expected` - 1 of `batch` from the
  // other side arrived or `limit` passed; frames of other batches are
  // passed over. A frame that comes twice counts as damaged.
  Arrivals Receive(int side, uint32_t batch, unsigned expected, std::chrono::milliseconds limit);

 private:
  // Declared first: removed after the sockets are closed.
  kd5510::testing::TestNamespace ns_[2];
  std::string links_[2];
  bool quiet_ = true;
  int socket_[2] = {-1, -1};
  uint8_t mac_[2][6] = {};
};

}  // namespace kd5510::load_test
