/*
 * Builds stall rules and decides for each control request whether one of them stalls it, with
 * separate counts per rule.
 */
#include "sim/fault_knobs.h"

namespace kd5510::sim {

StallRule StallNthRequest(uint32_t n) {
  StallRule rule;
  rule.skip = n > 0 ? n - 1 : 0;
  rule.count = 1;
  return rule;
}

StallRule StallMatching(uint8_t bRequest, uint16_t wValue) {
  StallRule rule;
  rule.bRequest = bRequest;
  rule.wValue = wValue;
  rule.count = 0;
  return rule;
}

bool StallRules::ShouldStall(const kd5510::UsbSetupPacket& setup) {
  bool stall = false;
  for (Active& active : rules_) {
    const StallRule& rule = active.rule;
    if (rule.bRequest && *rule.bRequest != setup.bRequest) continue;
    if (rule.wValue && *rule.wValue != setup.wValue) continue;
    // Only matching requests are counted. With skip 2 and count 1, the third match stalls and
    // later ones pass.
    if (active.seen++ < rule.skip) continue;
    if (rule.count != 0 && active.stalled >= rule.count) continue;
    ++active.stalled;
    stall = true;
  }
  return stall;
}

}  // namespace kd5510::sim
