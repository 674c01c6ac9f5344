// Link negotiation between the two ends of a cable: what each end offers and
// what link comes of it.
#pragma once

#include <chrono>
#include <cstdint>

namespace kd5510::sim {

using Clock = std::chrono::steady_clock;

// Technology ability bits of the auto-negotiation advertisement (register 4).
constexpr uint16_t ADV_10_HALF = 0x0020;
constexpr uint16_t ADV_10_FULL = 0x0040;
constexpr uint16_t ADV_100_HALF = 0x0080;
constexpr uint16_t ADV_100_FULL = 0x0100;
constexpr uint16_t ADV_ABILITIES = ADV_10_HALF | ADV_10_FULL | ADV_100_HALF | ADV_100_FULL;
// Flow control: the end honours PAUSE frames and sends them.
constexpr uint16_t ADV_PAUSE = 0x0400;
// 10/100 half and full duplex, pause and asymmetric pause, selector IEEE 802.3.
constexpr uint16_t ADV_ALL_10_100 = 0x0DE1;

// What one end of a cable puts on the wire.
struct LinkOffer {
  bool present = false;      // powered, plugged in, not powered down
  bool autoneg = true;       // auto-negotiating; else forced
  uint16_t advertisement = 0;  // as latched at the last (re)start
  bool forced100 = false;     // forced mode
  bool forcedFull = false;
  Clock::time_point readyAt{};  // negotiation finishes here (restart + duration)
};

// The link as one end sees it.
struct LinkState {
  bool up = false;
  bool speed100 = false;
  bool fullDuplex = false;
  bool autonegComplete = false;
  uint16_t partnerAdvertisement = 0;  // valid when autonegComplete
  bool partnerAutoneg = false;        // the partner negotiates
  // Flow control: both ends negotiated a full-duplex link and both
  // advertise PAUSE, so a receiver short of room may hold its sender off.
  bool pause = false;
};

// The link as seen from `self` against `peer` at `now`. Both auto-negotiating:
// the best common mode (100 full, 100 half, 10 full, 10 half), no link
// without one. Against a forced peer the negotiating end detects the peer's
// speed and runs half duplex; two forced ends link when their speeds agree.
LinkState ResolveLink(const LinkOffer& self, const LinkOffer& peer, Clock::time_point now);

}  // namespace kd5510::sim
