#include "sim/link.h"

namespace sim {

namespace {

bool SupportsSpeed(uint16_t advertisement, bool speed_100) {
  return (advertisement & (speed_100 ? (ADV_100_HALF | ADV_100_FULL) : (ADV_10_HALF | ADV_10_FULL))) != 0;
}

}  // namespace

LinkState ResolveLink(const LinkOffer& self, const LinkOffer& peer, Clock::time_point now) {
  LinkState link;
  if (!self.present || !peer.present) return link;
  if (now < self.ready_at || now < peer.ready_at) return link;
  link.partner_autoneg = peer.autoneg;

  if (self.autoneg && peer.autoneg) {
    const uint16_t common = self.advertisement & peer.advertisement & ADV_ABILITIES;
    if (common == 0) return link;
    link.up = true;
    link.autoneg_complete = true;
    link.partner_advertisement = peer.advertisement;
    if (common & ADV_100_FULL) {
      link.speed_100 = link.full_duplex = true;
    } else if (common & ADV_100_HALF) {
      link.speed_100 = true;
    } else if (common & ADV_10_FULL) {
      link.full_duplex = true;
    }
    link.pause = link.full_duplex && (self.advertisement & peer.advertisement & ADV_PAUSE) != 0;
    return link;
  }
  if (self.autoneg) {  // parallel detection of a forced peer
    if (!SupportsSpeed(self.advertisement, peer.forced_100)) return link;
    link.up = true;
    link.speed_100 = peer.forced_100;
    return link;
  }
  if (peer.autoneg) {
    if (!SupportsSpeed(peer.advertisement, self.forced_100)) return link;
  } else if (peer.forced_100 != self.forced_100) {
    return link;
  }
  link.up = true;
  link.speed_100 = self.forced_100;
  link.full_duplex = self.forced_full;
  return link;
}

}  // namespace sim
