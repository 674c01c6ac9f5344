// The Ethernet cable between two ends: a chip and a link partner, or two
// chips. Each end publishes what it offers on the wire; the cable resolves
// the link from both offers and carries frames across while it is up.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "sim/link.h"

namespace kd5510::sim {

// One end's receiver.
class LinkPort {
 public:
  virtual ~LinkPort() = default;
  // A frame from the other end as it was on the wire, with its check
  // sequence. Called with no cable lock held, on the sender's thread.
  virtual void Deliver(std::vector<uint8_t> frame) = 0;
};

class Cable {
 public:
  static constexpr int kEnds = 2;

  // Plugs `port` into `end`. The end offers nothing until it publishes.
  void Attach(int end, LinkPort* port);
  // Pulls the port out of `end` and waits until no frame is being delivered
  // to it; the caller must not hold a lock that Deliver takes.
  void Detach(int end);

  void Publish(int end, const LinkOffer& offer);
  LinkState Link(int end, Clock::time_point now) const;

  // Sends a frame from `from_end` to the other end. False when there is no
  // link or nothing at the other end; the frame is then lost, as on a wire.
  // While the other end holds it off on a link with flow control, waits
  // first, at most the longest time one PAUSE frame asks for; a receiver
  // still full after that is not waited for again until it lets go.
  bool Transmit(int from_end, std::vector<uint8_t> frame);

  // The receiver at `end` is short of room (PAUSE frames) or has room again.
  void HoldOff(int end, bool hold);

 private:
  mutable std::mutex mu_;
  std::condition_variable idle_;
  std::condition_variable changed_;  // a hold-off ended, or an offer or port changed
  LinkPort* ports_[kEnds] = {nullptr, nullptr};
  LinkOffer offers_[kEnds];
  int deliveries_[kEnds] = {0, 0};
  bool held_[kEnds] = {false, false};
  bool holdExpired_[kEnds] = {false, false};
};

}  // namespace kd5510::sim
