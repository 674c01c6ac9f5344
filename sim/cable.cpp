#include "sim/cable.h"

#include <utility>

namespace sim {

void Cable::Attach(int end, LinkPort* port) {
  std::lock_guard<std::mutex> lock(mu_);
  ports_[end] = port;
  offers_[end] = LinkOffer{};
}

void Cable::Detach(int end) {
  std::unique_lock<std::mutex> lock(mu_);
  ports_[end] = nullptr;
  offers_[end] = LinkOffer{};
  idle_.wait(lock, [&] { return deliveries_[end] == 0; });
}

void Cable::Publish(int end, const LinkOffer& offer) {
  std::lock_guard<std::mutex> lock(mu_);
  if (ports_[end] != nullptr) offers_[end] = offer;
}

LinkState Cable::Link(int end, Clock::time_point now) const {
  std::lock_guard<std::mutex> lock(mu_);
  return ResolveLink(offers_[end], offers_[1 - end], now);
}

bool Cable::Transmit(int from_end, std::vector<uint8_t> frame) {
  const int to = 1 - from_end;
  LinkPort* port = nullptr;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!ResolveLink(offers_[from_end], offers_[to], Clock::now()).up) return false;
    port = ports_[to];
    if (port == nullptr) return false;
    ++deliveries_[to];
  }
  port->Deliver(std::move(frame));
  std::lock_guard<std::mutex> lock(mu_);
  if (--deliveries_[to] == 0) idle_.notify_all();
  return true;
}

}  // namespace sim
