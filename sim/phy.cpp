/*
 * Answers register accesses of a simulated PHY and derives from them what it offers its link
 * partner. Write stores values and calls Restart for control changes that matter to the link;
 * Restart latches the advertisement and the time, and Offer builds on both. Read takes the status,
 * partner and expansion registers from the link state the caller passes in. PowerOn has to run
 * before the registers hold their defaults.
 */
#include "sim/phy.h"

namespace kd5510::sim {

namespace {

constexpr uint8_t kRegControl = 0;
constexpr uint8_t kRegStatus = 1;
constexpr uint8_t kRegAdvertisement = 4;
constexpr uint8_t kRegPartnerAbility = 5;
constexpr uint8_t kRegExpansion = 6;
constexpr uint8_t kRegMmdControl = 13;
constexpr uint8_t kRegMmdData = 14;
constexpr uint8_t kFirstPagedRegister = 16;
constexpr uint8_t kRegPageSelect = 31;

constexpr uint16_t kControlDefault = Phy::kControlSpeed100 | Phy::kControlAutoneg | Phy::kControlFullDuplex;
constexpr uint16_t kPartnerAcknowledge = 0x4000;
constexpr uint16_t kExpansionPartnerAutoneg = 0x0001;

// MMD access control: function in bits 15-14, device in bits 4-0.
constexpr uint16_t kMmdFunctionMask = 0xC000;
constexpr uint16_t kMmdFunctionAddress = 0x0000;
constexpr uint16_t kMmdFunctionData = 0x4000;            // no increment
constexpr uint16_t kMmdFunctionDataIncrement = 0x8000;   // on reads and writes
constexpr uint16_t kMmdDeviceMask = 0x001F;

// Bits of the control register whose change restarts the link.
constexpr uint16_t kControlLinkBits = Phy::kControlSpeed100 | Phy::kControlAutoneg |
                                      Phy::kControlPowerDown | Phy::kControlFullDuplex;

}  // namespace

void Phy::PowerOn(Clock::time_point now) {
  control_ = kControlDefault;
  advertisement_ = ADV_ALL_10_100;
  resetReadsLeft_ = 0;
  page_ = 0;
  mmdControl_ = 0;
  mmdAddress_.clear();
  mmd_.clear();
  paged_.clear();
  plain_.clear();
  // Runs last because it latches advertisement_, which must already hold its default.
  Restart(now);
}

void Phy::Restart(Clock::time_point now) {
  latchedAdvertisement_ = advertisement_;
  restartAt_ = now;
}

void Phy::Write(uint8_t reg, uint16_t value, Clock::time_point now) {
  // Register numbers have five bits, so 33 reaches register 1.
  reg &= 0x1F;
  if (reg == kRegControl) {
    const uint16_t old = control_;
    // Reset and restart are commands, not state, so neither bit is stored; Read adds the reset bit
    // from its own countdown.
    control_ = static_cast<uint16_t>(value & ~(kControlReset | kControlRestartAutoneg));
    if (value & kControlReset) {
      // A soft reset restarts the PHY; the advertisement, the vendor pages
      // and the MMD registers keep what was written.
      resetReadsLeft_ = options_.resetReads;
      Restart(now);
    } else if ((value & kControlRestartAutoneg) || ((old ^ control_) & kControlLinkBits)) {
      // Reached without the restart bit only if a link bit changed: writing 0x3100 over 0x3100
      // does nothing, while 0x2100 turns auto-negotiation off and restarts.
      Restart(now);
    }
    return;
  }
  if (reg == kRegStatus || reg == kRegPartnerAbility || reg == kRegExpansion) return;  // read-only
  if (reg == kRegAdvertisement) {
    advertisement_ = value;  // takes effect at the next restart
    return;
  }
  if (reg == kRegMmdControl) {
    mmdControl_ = value;
    return;
  }
  if (reg == kRegMmdData) {
    // Data access takes four writes. For register 0x3C of device 7: 0x0007 to register 13, 0x003C
    // to 14, 0x4007 to 13, then the value to 14. Each device keeps its own address, so switching
    // devices does not lose it.
    const uint8_t device = static_cast<uint8_t>(mmdControl_ & kMmdDeviceMask);
    const uint16_t function = mmdControl_ & kMmdFunctionMask;
    if (function == kMmdFunctionAddress) {
      mmdAddress_[device] = value;
      return;
    }
    mmd_[{device, mmdAddress_[device]}] = value;
    if (function != kMmdFunctionData) ++mmdAddress_[device];  // both increment functions
    return;
  }
  if (reg == kRegPageSelect) {
    page_ = value;
    return;
  }
  if (reg >= kFirstPagedRegister) {
    // The page is part of the key, so the same register number holds a separate value on each
    // page.
    paged_[{page_, reg}] = value;
    return;
  }
  plain_[reg] = value;
}

uint16_t Phy::Read(uint8_t reg, const LinkState& link) {
  reg &= 0x1F;
  switch (reg) {
    case kRegControl: {
      uint16_t value = control_;
      // With resetReads 2, the first two reads after a reset show the bit and the third shows it
      // clear.
      if (resetReadsLeft_ > 0) {
        --resetReadsLeft_;
        value |= kControlReset;
      }
      return value;
    }
    case kRegStatus:
      return static_cast<uint16_t>(kStatusAbilities | (link.up ? kStatusLink : 0) |
                                   (link.autonegComplete ? kStatusAutonegComplete : 0));
    case kRegAdvertisement:
      return advertisement_;
    case kRegPartnerAbility:
      return link.autonegComplete ? static_cast<uint16_t>(link.partnerAdvertisement | kPartnerAcknowledge) : 0;
    case kRegExpansion:
      return link.partnerAutoneg ? kExpansionPartnerAutoneg : 0;
    case kRegMmdControl:
      return mmdControl_;
    case kRegMmdData: {
      const uint8_t device = static_cast<uint8_t>(mmdControl_ & kMmdDeviceMask);
      const uint16_t function = mmdControl_ & kMmdFunctionMask;
      if (function == kMmdFunctionAddress) return mmdAddress_[device];
      // A register not written yet is inserted here as zero and so reads as 0.
      const uint16_t value = mmd_[{device, mmdAddress_[device]}];
      // Function 0xC000 leaves the address alone on reads, although Write advances it for that
      // function too.
      if (function == kMmdFunctionDataIncrement) ++mmdAddress_[device];
      return value;
    }
    case kRegPageSelect:
      return page_;
    default:
      break;
  }
  if (reg >= kFirstPagedRegister) {
    auto it = paged_.find({page_, reg});
    return it == paged_.end() ? 0 : it->second;
  }
  auto it = plain_.find(reg);
  return it == plain_.end() ? 0 : it->second;
}

LinkOffer Phy::Offer(bool attached) const {
  LinkOffer offer;
  // Power-down takes the PHY off the wire even with the cable attached.
  offer.present = attached && !(control_ & kControlPowerDown);
  offer.autoneg = (control_ & kControlAutoneg) != 0;
  offer.advertisement = latchedAdvertisement_;
  offer.forced100 = (control_ & kControlSpeed100) != 0;
  offer.forcedFull = (control_ & kControlFullDuplex) != 0;
  // A forced link is ready from the moment of the restart; auto-negotiation adds its configured
  // time.
  offer.readyAt = restartAt_ + (offer.autoneg ? options_.autonegTime : std::chrono::microseconds(0));
  return offer;
}

}  // namespace kd5510::sim
