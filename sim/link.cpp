/*
 * Works out the link one end sees purely from both offers and the time. Each early return before
 * link.up is set reports a link that is down.
 */
#include "sim/link.h"

namespace kd5510::sim {

namespace {

bool SupportsSpeed(uint16_t advertisement, bool speed100) {
  return (advertisement & (speed100 ? (ADV_100_HALF | ADV_100_FULL) : (ADV_10_HALF | ADV_10_FULL))) != 0;
}

}  // namespace

LinkState ResolveLink(const LinkOffer& self, const LinkOffer& peer, Clock::time_point now) {
  LinkState link;
  if (!self.present || !peer.present) return link;
  if (now < self.readyAt || now < peer.readyAt) return link;
  // Set before the ability checks, so it is reported even when no common mode is found.
  link.partnerAutoneg = peer.autoneg;

  if (self.autoneg && peer.autoneg) {
    const uint16_t common = self.advertisement & peer.advertisement & ADV_ABILITIES;
    if (common == 0) return link;
    link.up = true;
    link.autonegComplete = true;
    link.partnerAdvertisement = peer.advertisement;
    if (common & ADV_100_FULL) {
      link.speed100 = link.fullDuplex = true;
    } else if (common & ADV_100_HALF) {
      link.speed100 = true;
    } else if (common & ADV_10_FULL) {
      link.fullDuplex = true;
    }
    link.pause = link.fullDuplex && (self.advertisement & peer.advertisement & ADV_PAUSE) != 0;
    return link;
  }
  if (self.autoneg) {  // parallel detection of a forced peer
    if (!SupportsSpeed(self.advertisement, peer.forced100)) return link;
    link.up = true;
    link.speed100 = peer.forced100;
    // Duplex stays half even if the peer is forced to full, since detection yields only the speed.
    return link;
  }
  if (peer.autoneg) {
    if (!SupportsSpeed(peer.advertisement, self.forced100)) return link;
  } else if (peer.forced100 != self.forced100) {
    return link;
  }
  link.up = true;
  link.speed100 = self.forced100;
  // A forced end keeps its own duplex, so it can see full while a negotiating peer sees half.
  link.fullDuplex = self.forcedFull;
  return link;
}

}  // namespace kd5510::sim
