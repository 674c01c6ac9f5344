#include "sim/phy.h"

namespace sim {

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
  reset_reads_left_ = 0;
  page_ = 0;
  mmd_control_ = 0;
  mmd_address_.clear();
  mmd_.clear();
  paged_.clear();
  plain_.clear();
  Restart(now);
}

void Phy::Restart(Clock::time_point now) {
  latched_advertisement_ = advertisement_;
  restart_at_ = now;
}

void Phy::Write(uint8_t reg, uint16_t value, Clock::time_point now) {
  reg &= 0x1F;
  if (reg == kRegControl) {
    const uint16_t old = control_;
    control_ = static_cast<uint16_t>(value & ~(kControlReset | kControlRestartAutoneg));
    if (value & kControlReset) {
      // A soft reset restarts the PHY; the advertisement, the vendor pages
      // and the MMD registers keep what was written.
      reset_reads_left_ = options_.reset_reads;
      Restart(now);
    } else if ((value & kControlRestartAutoneg) || ((old ^ control_) & kControlLinkBits)) {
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
    mmd_control_ = value;
    return;
  }
  if (reg == kRegMmdData) {
    const uint8_t device = static_cast<uint8_t>(mmd_control_ & kMmdDeviceMask);
    const uint16_t function = mmd_control_ & kMmdFunctionMask;
    if (function == kMmdFunctionAddress) {
      mmd_address_[device] = value;
      return;
    }
    mmd_[{device, mmd_address_[device]}] = value;
    if (function != kMmdFunctionData) ++mmd_address_[device];  // both increment functions
    return;
  }
  if (reg == kRegPageSelect) {
    page_ = value;
    return;
  }
  if (reg >= kFirstPagedRegister) {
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
      if (reset_reads_left_ > 0) {
        --reset_reads_left_;
        value |= kControlReset;
      }
      return value;
    }
    case kRegStatus:
      return static_cast<uint16_t>(kStatusAbilities | (link.up ? kStatusLink : 0) |
                                   (link.autoneg_complete ? kStatusAutonegComplete : 0));
    case kRegAdvertisement:
      return advertisement_;
    case kRegPartnerAbility:
      return link.autoneg_complete ? static_cast<uint16_t>(link.partner_advertisement | kPartnerAcknowledge) : 0;
    case kRegExpansion:
      return link.partner_autoneg ? kExpansionPartnerAutoneg : 0;
    case kRegMmdControl:
      return mmd_control_;
    case kRegMmdData: {
      const uint8_t device = static_cast<uint8_t>(mmd_control_ & kMmdDeviceMask);
      const uint16_t function = mmd_control_ & kMmdFunctionMask;
      if (function == kMmdFunctionAddress) return mmd_address_[device];
      const uint16_t value = mmd_[{device, mmd_address_[device]}];
      if (function == kMmdFunctionDataIncrement) ++mmd_address_[device];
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
  offer.present = attached && !(control_ & kControlPowerDown);
  offer.autoneg = (control_ & kControlAutoneg) != 0;
  offer.advertisement = latched_advertisement_;
  offer.forced_100 = (control_ & kControlSpeed100) != 0;
  offer.forced_full = (control_ & kControlFullDuplex) != 0;
  offer.ready_at = restart_at_ + (offer.autoneg ? options_.autoneg_time : std::chrono::microseconds(0));
  return offer;
}

}  // namespace sim
