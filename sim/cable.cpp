/*
 * Carries frames between two ends on the sender's own thread, with one mutex guarding the ports,
 * offers, hold-offs and delivery counts. Transmit resolves the link, may wait on changed_ while
 * the receiver holds it off, then delivers unlocked; Detach waits on idle_ for such deliveries to
 * finish.
 */
#include "sim/cable.h"

#include <utility>

#include "sim/mac_control.h"

namespace kd5510::sim {

namespace {

// The longest hold one PAUSE frame asks for.
Clock::duration LongestPause(bool speed100) { return PauseDuration(UINT16_MAX, speed100); }

}  // namespace

void Cable::Attach(int end, LinkPort* port) {
  std::lock_guard<std::mutex> lock(mu_);
  ports_[end] = port;
  offers_[end] = LinkOffer{};
  held_[end] = holdExpired_[end] = false;
}

void Cable::Detach(int end) {
  std::unique_lock<std::mutex> lock(mu_);
  ports_[end] = nullptr;
  offers_[end] = LinkOffer{};
  held_[end] = holdExpired_[end] = false;
  changed_.notify_all();
  // Transmit uses the port pointer after releasing mu_, so returning before the count is 0 would
  // let the owner destroy a port still in use.
  idle_.wait(lock, [&] { return deliveries_[end] == 0; });
}

void Cable::Publish(int end, const LinkOffer& offer) {
  std::lock_guard<std::mutex> lock(mu_);
  if (ports_[end] != nullptr) offers_[end] = offer;
  changed_.notify_all();
}

void Cable::HoldOff(int end, bool hold) {
  std::lock_guard<std::mutex> lock(mu_);
  if (held_[end] == hold) return;
  held_[end] = hold;
  // Only a release re-arms the wait: holdExpired_ stays set while the same hold lasts, so later
  // frames go through without delay.
  if (!hold) {
    holdExpired_[end] = false;
    changed_.notify_all();
  }
}

LinkState Cable::Link(int end, Clock::time_point now) const {
  std::lock_guard<std::mutex> lock(mu_);
  return ResolveLink(offers_[end], offers_[1 - end], now);
}

bool Cable::Transmit(int from_end, std::vector<uint8_t> frame) {
  const int to = 1 - from_end;
  LinkPort* port = nullptr;
  {
    std::unique_lock<std::mutex> lock(mu_);
    const LinkState link = ResolveLink(offers_[from_end], offers_[to], Clock::now());
    if (!link.up) return false;
    if (link.pause && held_[to] && !holdExpired_[to]) {
      const auto until = Clock::now() + LongestPause(link.speed100);
      const bool released = changed_.wait_until(lock, until, [&] {
        return !held_[to] || ports_[to] == nullptr ||
               !ResolveLink(offers_[from_end], offers_[to], Clock::now()).up;
      });
      if (!released) holdExpired_[to] = true;
      // The wait released mu_, so the link resolved before it may be stale.
      if (!ResolveLink(offers_[from_end], offers_[to], Clock::now()).up) return false;
    }
    port = ports_[to];
    if (port == nullptr) return false;
    // Counted under the same lock that read the port, so Detach cannot slip in between.
    ++deliveries_[to];
  }
  port->Deliver(std::move(frame));
  std::lock_guard<std::mutex> lock(mu_);
  if (--deliveries_[to] == 0) idle_.notify_all();
  return true;
}

}  // namespace kd5510::sim
