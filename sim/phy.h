// The chip's internal 10/100 PHY behind the PHY access register: clause-22
// registers, a page select in register 31 for the vendor registers 16-30,
// and MMD access through registers 13 and 14.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <utility>

#include "sim/link.h"

namespace kd5510::sim {

struct PhyOptions {
  // Register 0 reads with the reset bit set this many times after a reset.
  uint32_t resetReads = 2;
  // How long auto-negotiation takes after a (re)start; the link is down meanwhile.
  std::chrono::microseconds autonegTime{0};
};

class Phy {
 public:
  // Register 0 (control) bits.
  static constexpr uint16_t kControlReset = 0x8000;
  static constexpr uint16_t kControlSpeed100 = 0x2000;
  static constexpr uint16_t kControlAutoneg = 0x1000;
  static constexpr uint16_t kControlPowerDown = 0x0800;
  static constexpr uint16_t kControlRestartAutoneg = 0x0200;
  static constexpr uint16_t kControlFullDuplex = 0x0100;
  // Register 1 (status) bits.
  static constexpr uint16_t kStatusAbilities = 0x7849;  // 10/100 half+full, AN able, ext. caps
  static constexpr uint16_t kStatusLink = 0x0004;
  static constexpr uint16_t kStatusAutonegComplete = 0x0020;

  explicit Phy(PhyOptions options) : options_(options) {}

  // Power-on defaults; auto-negotiation starts with the default advertisement.
  void PowerOn(Clock::time_point now);

  void Write(uint8_t reg, uint16_t value, Clock::time_point now);
  // Reads may change state: the reset bit counts its reads down.
  uint16_t Read(uint8_t reg, const LinkState& link);

  // What this PHY puts on the wire; `attached` says the chip is powered and
  // its cable plugged in.
  LinkOffer Offer(bool attached) const;

 private:
  void Restart(Clock::time_point now);

  PhyOptions options_;
  uint16_t control_ = 0;
  uint16_t advertisement_ = 0;
  uint16_t latchedAdvertisement_ = 0;
  uint32_t resetReadsLeft_ = 0;
  Clock::time_point restartAt_{};
  uint16_t page_ = 0;
  uint16_t mmdControl_ = 0;
  std::map<uint8_t, uint16_t> mmdAddress_;                  // per device
  std::map<std::pair<uint8_t, uint16_t>, uint16_t> mmd_;     // (device, register)
  std::map<std::pair<uint16_t, uint8_t>, uint16_t> paged_;   // (page, register 16-30)
  std::map<uint8_t, uint16_t> plain_;                        // other registers, as written
};

}  // namespace kd5510::sim
