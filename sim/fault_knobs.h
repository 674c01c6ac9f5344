// Faults a test can switch on in the chip model.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "common/usb_setup_packet.h"

namespace kd5510::sim {

// Stalls control requests: those matching bRequest and wValue (either may be
// left open), after letting `skip` matching ones through, `count` of them
// (0 = every one from then on).
struct StallRule {
  std::optional<uint8_t> bRequest;
  std::optional<uint16_t> wValue;
  uint32_t skip = 0;
  uint32_t count = 1;
};

// The n-th control request from now on (1 = the next one).
StallRule StallNthRequest(uint32_t n);
// Every request with this bRequest and wValue.
StallRule StallMatching(uint8_t bRequest, uint16_t wValue);

class StallRules {
 public:
  void Add(const StallRule& rule) { rules_.push_back({rule, 0, 0}); }
  void Clear() { rules_.clear(); }
  // Counts the request against every rule; true when one of them stalls it.
  bool ShouldStall(const kd5510::UsbSetupPacket& setup);

 private:
  struct Active {
    StallRule rule;
    uint32_t seen;
    uint32_t stalled;
  };
  std::vector<Active> rules_;
};

// Flips the bits of `mask` in the byte at `address` whenever it is read back
// (the stored byte is unchanged). A mask of 0 turns the flip off.
struct ReadFlip {
  uint32_t address = 0;
  uint8_t mask = 0;

  uint8_t Apply(uint32_t at, uint8_t value) const {
    return at == address ? static_cast<uint8_t>(value ^ mask) : value;
  }
};

}  // namespace kd5510::sim
