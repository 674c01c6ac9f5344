// The chip's default pipe: the standard USB requests and the vendor
// requests that reach its registers, memory windows and efuse.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include <sys/prctl.h>

#include "common/byte_order.h"
#include "common/chip_access.h"
#include "sim/chip.h"
#include "sim/descriptors.h"

namespace kd5510::sim {

using namespace usb_device;

namespace {

// bmRequestType values of the standard requests the chip answers.
constexpr uint8_t kToDevice = 0x00;
constexpr uint8_t kToInterface = 0x01;
constexpr uint8_t kToEndpoint = 0x02;
constexpr uint8_t kFromDevice = 0x80;
constexpr uint8_t kFromInterface = 0x81;
constexpr uint8_t kFromEndpoint = 0x82;
constexpr uint8_t kTypeMask = 0x60;
constexpr uint8_t kTypeStandard = 0x00;
constexpr uint8_t kTypeVendor = 0x40;

constexpr uint8_t kGetStatus = 0;
constexpr uint8_t kClearFeature = 1;
constexpr uint8_t kSetFeature = 3;
constexpr uint8_t kSetAddress = 5;
constexpr uint8_t kGetDescriptor = 6;
constexpr uint8_t kGetConfiguration = 8;
constexpr uint8_t kSetConfiguration = 9;
constexpr uint8_t kGetInterface = 10;
constexpr uint8_t kSetInterface = 11;

constexpr uint16_t kFeatureEndpointHalt = 0;
constexpr uint16_t kFeatureRemoteWakeup = 1;
constexpr uint8_t kDescriptorDevice = 1;
constexpr uint8_t kDescriptorConfiguration = 2;
constexpr uint8_t kDescriptorString = 3;
constexpr uint16_t kStatusRemoteWakeup = 0x0002;

constexpr uint32_t kRegisterBytes = 4;
constexpr uint32_t kPhyRegisterMask = 0x1F;

// Waits until `deadline`, as precisely as the clock allows: the modelled bus
// latency is the time a transfer takes, and a sleep alone ends late (by the
// kernel's default 50 us timer slack, then by the wake-up of an idle CPU,
// tens of microseconds on a virtual machine). So the thread sleeps, with its
// slack at 1 us, until shortly before the deadline and waits out the rest
// on the clock. The slack is the calling thread's own setting, made once.
// Waiting on the clock costs a CPU, which a real bus does not: with other
// transfers waiting at the same time (adapters at work side by side) each
// sleeps to its deadline instead, and ends a little late.
void SleepUntil(Clock::time_point deadline) {
  constexpr std::chrono::microseconds kWakeMargin{50};
  static std::atomic<unsigned> waiting{0};
  thread_local const bool precise = prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL) == 0;
  (void)precise;
  const bool alone = waiting.fetch_add(1, std::memory_order_relaxed) == 0;
  if (!alone) {
    std::this_thread::sleep_until(deadline);
    waiting.fetch_sub(1, std::memory_order_relaxed);
    return;
  }
  if (Clock::now() + kWakeMargin < deadline) std::this_thread::sleep_until(deadline - kWakeMargin);
  // No yield here: it can hand the CPU to another thread for a whole time
  // slice, far past the deadline.
  while (Clock::now() < deadline) {
  }
  waiting.fetch_sub(1, std::memory_order_relaxed);
}

UsbResult Done(uint32_t length) { return {UsbStatus::Done, length}; }
UsbResult Stall() { return {UsbStatus::Stall, 0}; }

UsbResult Answer(const std::vector<uint8_t>& bytes, const UsbSetupPacket& setup, uint8_t* data) {
  const uint32_t n = static_cast<uint32_t>(std::min<size_t>(bytes.size(), setup.wLength));
  if (n > 0) std::memcpy(data, bytes.data(), n);
  return Done(n);
}

bool InReadWindow(uint16_t reg) { return reg >= READ_WINDOW_BASE && reg < READ_WINDOW_BASE + READ_WINDOW_SIZE; }
bool InWriteWindow(uint16_t reg) {
  return reg >= WRITE_WINDOW_BASE && reg < WRITE_WINDOW_BASE + WRITE_WINDOW_SIZE;
}

}  // namespace

UsbResult Kd5510Chip::Control(const UsbSetupPacket& setup, uint8_t* data) {
  const Clock::time_point start = Clock::now();
  UsbResult result;
  std::chrono::microseconds latency;
  {
    std::lock_guard<std::mutex> lock(mu_);
    latency = controlLatency_;
    result = ControlLocked(setup, data);
    if (logEnabled_) {
      ControlRecord record{setup, {}, result};
      const bool in = (setup.bmRequestType & 0x80) != 0;
      const uint32_t n = in ? result.length : (result.status == UsbStatus::Done ? setup.wLength : 0);
      if (data != nullptr && n > 0) record.data.assign(data, data + n);
      log_.push_back(std::move(record));
    }
  }
  if (latency.count() > 0) SleepUntil(start + latency);
  return result;
}

UsbResult Kd5510Chip::ControlLocked(const UsbSetupPacket& setup, uint8_t* data) {
  if (!present_) return {UsbStatus::DeviceGone, 0};
  if (setup.wLength > 0 && data == nullptr) return Stall();
  if (stallRules_.ShouldStall(setup)) return Stall();
  switch (setup.bmRequestType & kTypeMask) {
    case kTypeStandard:
      return StandardRequest(setup, data);
    case kTypeVendor:
      return VendorRequest(setup, data);
    default:
      return Stall();  // no class requests
  }
}

UsbResult Kd5510Chip::StandardRequest(const UsbSetupPacket& setup, uint8_t* data) {
  const uint8_t type = setup.bmRequestType;
  switch (setup.bRequest) {
    case kGetDescriptor: {
      if (type != kFromDevice) return Stall();
      const uint8_t kind = static_cast<uint8_t>(setup.wValue >> 8);
      const uint8_t index = static_cast<uint8_t>(setup.wValue);
      if (kind == kDescriptorDevice && index == 0) return Answer(DeviceDescriptor(config_), setup, data);
      if (kind == kDescriptorConfiguration && index == 0) {
        return Answer(ConfigurationDescriptor(options_.layout), setup, data);
      }
      std::vector<uint8_t> text;
      if (kind == kDescriptorString && StringDescriptor(index, config_, &text)) return Answer(text, setup, data);
      return Stall();
    }
    case kSetConfiguration:
      if (type != kToDevice || setup.wValue > 1) return Stall();
      configured_ = setup.wValue == 1;
      if (!configured_) {
        FailPendingLocked(UsbStatus::Stall);
        work_.notify_all();
      }
      return Done(0);
    case kGetConfiguration:
      if (type != kFromDevice) return Stall();
      return Answer({static_cast<uint8_t>(configured_ ? 1 : 0)}, setup, data);
    case kSetFeature:
    case kClearFeature: {
      const bool set = setup.bRequest == kSetFeature;
      if (type == kToDevice && setup.wValue == kFeatureRemoteWakeup) {
        if (set && options_.stallRemoteWakeup) return Stall();
        remoteWakeup_ = set;
        return Done(0);
      }
      // Clearing an endpoint halt resets the pipe; the chip never halts one.
      if (type == kToEndpoint && !set && setup.wValue == kFeatureEndpointHalt &&
          HasEndpoint(static_cast<uint8_t>(setup.wIndex))) {
        return Done(0);
      }
      return Stall();
    }
    case kGetStatus: {
      if (type == kFromDevice) {
        return Answer({static_cast<uint8_t>(remoteWakeup_ ? kStatusRemoteWakeup : 0), 0}, setup, data);
      }
      if (type == kFromInterface || (type == kFromEndpoint && HasEndpoint(static_cast<uint8_t>(setup.wIndex)))) {
        return Answer({0, 0}, setup, data);
      }
      return Stall();
    }
    case kSetAddress:
      return type == kToDevice ? Done(0) : Stall();
    case kSetInterface:
      if (type != kToInterface || !configured_ || !options_.layout.hasInterface || setup.wIndex != 0 ||
          setup.wValue != 0) {
        return Stall();
      }
      return Done(0);
    case kGetInterface:
      if (type != kFromInterface || !configured_ || !options_.layout.hasInterface || setup.wIndex != 0) {
        return Stall();
      }
      return Answer({0}, setup, data);
    default:
      return Stall();
  }
}

UsbResult Kd5510Chip::VendorRequest(const UsbSetupPacket& setup, uint8_t* data) {
  const bool in = setup.bmRequestType == VENDOR_REQUEST_IN;
  if (!in && setup.bmRequestType != VENDOR_REQUEST_OUT) return Stall();  // device recipient only
  switch (setup.bRequest) {
    case REQ_REGISTER:
      if (in) return setup.wIndex == REGISTER_INDEX_READ ? RegisterRead(setup, data) : Stall();
      return setup.wIndex == REGISTER_INDEX_WRITE ? RegisterWrite(setup, data) : Stall();
    case REQ_VENDOR_READ:
      return in ? VendorAccess(setup, data) : Stall();
    case REQ_VENDOR_WRITE:
      return in ? Stall() : VendorAccess(setup, data);
    case REQ_EFUSE:
      return EfuseAccess(setup, data);
    default:
      return Stall();
  }
}

UsbResult Kd5510Chip::RegisterRead(const UsbSetupPacket& setup, uint8_t* data) {
  const uint16_t reg = setup.wValue;
  if (InReadWindow(reg)) {
    if (static_cast<uint32_t>(reg) + setup.wLength > READ_WINDOW_BASE + READ_WINDOW_SIZE) return Stall();
    const uint32_t block = registers_[REG_FLASH_READ_BLOCK];
    for (uint32_t i = 0; i < setup.wLength; ++i) {
      const uint32_t address = static_cast<uint32_t>((static_cast<uint64_t>(block) + (reg - READ_WINDOW_BASE) + i) %
                                                     flash_.Size());
      data[i] = flashFlip_.Apply(address, flash_.Read(address));
    }
    return Done(setup.wLength);
  }
  if (InWriteWindow(reg) || setup.wLength != kRegisterBytes) return Stall();
  StoreLe32(data, ReadRegisterLocked(reg));
  return Done(kRegisterBytes);
}

UsbResult Kd5510Chip::RegisterWrite(const UsbSetupPacket& setup, const uint8_t* data) {
  const uint16_t reg = setup.wValue;
  if (InWriteWindow(reg)) {
    engine_.Write(reg - WRITE_WINDOW_BASE, data, setup.wLength, Clock::now());
    return Done(setup.wLength);
  }
  if (InReadWindow(reg) || setup.wLength != kRegisterBytes) return Stall();
  WriteRegisterLocked(reg, LoadLe32(data));
  return Done(kRegisterBytes);
}

uint32_t Kd5510Chip::ReadRegisterLocked(uint16_t number) {
  switch (number) {
    case REG_LINK_STATUS: {
      const LinkState link = LinkLocked();
      if (!link.up) return 0;
      return LINK_STATUS_UP | (link.speed100 ? LINK_STATUS_100M : 0);
    }
    case REG_FLASH_BUSY:
      return flash_.ReadBusy(Clock::now());
    case REG_PHY_ACCESS:
      return (static_cast<uint32_t>(phyRegister_) << 16) | phyData_;
    default: {
      auto it = registers_.find(number);
      return it == registers_.end() ? 0 : it->second;
    }
  }
}

void Kd5510Chip::WriteRegisterLocked(uint16_t number, uint32_t value) {
  switch (number) {
    case REG_LINK_STATUS:
    case REG_FLASH_BUSY:
      return;  // read-only
    case REG_PHY_ACCESS: {
      // The access runs on the management bus at once; the register then
      // holds the PHY register number and the data moved.
      phyRegister_ = static_cast<uint8_t>((value / PHY_REGISTER_SHIFT) & kPhyRegisterMask);
      if (value & PHY_ACCESS_WRITE) {
        phyData_ = static_cast<uint16_t>(value);
        phy_.Write(phyRegister_, phyData_, Clock::now());
        PublishLocked();
      } else {
        phyData_ = phy_.Read(phyRegister_, LinkLocked());
      }
      return;
    }
    case REG_MAC_HIGH:
      registers_[number] = value & 0xFFFF;
      return;
    case REG_FLASH_READ_BLOCK:
      registers_[number] = value & ~(FLASH_READ_BLOCK_SIZE - 1);
      return;
    case REG_MAC_CONTROL: {
      const bool wasRunning = MacRunning();
      registers_[number] = value;
      if (wasRunning && !MacRunning()) FlushFramesLocked();
      return;
    }
    default:
      registers_[number] = value;
      return;
  }
}

UsbResult Kd5510Chip::EfuseAccess(const UsbSetupPacket& setup, uint8_t* data) {
  const uint32_t word = setup.wValue | (static_cast<uint32_t>(setup.wIndex) << 16);
  if (setup.wLength != EFUSE_BYTES_PER_ACCESS || !EfuseArea::AccessFits(word)) return Stall();
  const uint32_t offset = word * EFUSE_BYTES_PER_WORD;
  if (setup.bmRequestType == VENDOR_REQUEST_IN) {
    efuse_.Read(word, data);
    for (uint32_t i = 0; i < EFUSE_BYTES_PER_ACCESS; ++i) data[i] = efuseFlip_.Apply(offset + i, data[i]);
    return Done(EFUSE_BYTES_PER_ACCESS);
  }
  // Burned now; the ROM reads it at the next power-on.
  efuse_.Write(word, data);
  PersistEfuseLocked(offset, EFUSE_BYTES_PER_ACCESS);
  return Done(EFUSE_BYTES_PER_ACCESS);
}

UsbResult Kd5510Chip::VendorAccess(const UsbSetupPacket& setup, uint8_t* data) {
  if (setup.wLength != kRegisterBytes) return Stall();
  const uint32_t address = setup.wValue | (static_cast<uint32_t>(setup.wIndex) << 16);
  if (setup.bmRequestType == VENDOR_REQUEST_IN) {
    auto it = vendor_.find(address);
    StoreLe32(data, it == vendor_.end() ? 0 : it->second);
  } else {
    vendor_[address] = LoadLe32(data);
  }
  return Done(kRegisterBytes);
}

}  // namespace kd5510::sim
