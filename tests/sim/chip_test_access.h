// Small helpers that drive a chip model the way a host does: vendor control
// requests, PHY access through the PHY access register, and bulk-in reads.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <vector>

#include "common/byte_order.h"
#include "common/chip_access.h"
#include "sim/chip.h"

namespace sim_test {

using kd5510::UsbSetupPacket;
using kd5510::usb_device::UsbResult;
using kd5510::usb_device::UsbStatus;
using kd5510::sim::Kd5510Chip;

inline UsbResult VendorOut(Kd5510Chip& chip, uint8_t request, uint16_t value, uint16_t index,
                           std::vector<uint8_t> data) {
  UsbSetupPacket setup{kd5510::VENDOR_REQUEST_OUT, request, value, index, static_cast<uint16_t>(data.size())};
  return chip.Control(setup, data.data());
}

inline UsbResult VendorIn(Kd5510Chip& chip, uint8_t request, uint16_t value, uint16_t index,
                          uint16_t length, std::vector<uint8_t>* out) {
  out->assign(length, 0);
  UsbSetupPacket setup{kd5510::VENDOR_REQUEST_IN, request, value, index, length};
  UsbResult r = chip.Control(setup, out->data());
  out->resize(r.status == UsbStatus::Done ? r.length : 0);
  return r;
}

inline std::vector<uint8_t> Le32(uint32_t v) {
  std::vector<uint8_t> b(4);
  kd5510::StoreLe32(b.data(), v);
  return b;
}

inline void WriteReg(Kd5510Chip& chip, uint16_t reg, uint32_t value) {
  ASSERT_EQ(VendorOut(chip, kd5510::REQ_REGISTER, reg, kd5510::REGISTER_INDEX_WRITE, Le32(value)).status,
            UsbStatus::Done);
}

inline uint32_t ReadReg(Kd5510Chip& chip, uint16_t reg) {
  std::vector<uint8_t> out;
  UsbResult r = VendorIn(chip, kd5510::REQ_REGISTER, reg, kd5510::REGISTER_INDEX_READ, 4, &out);
  EXPECT_EQ(r.status, UsbStatus::Done);
  return out.size() == 4 ? kd5510::LoadLe32(out.data()) : 0xDEADBEEF;
}

inline uint32_t ReadVendor(Kd5510Chip& chip, uint32_t address) {
  std::vector<uint8_t> out;
  UsbResult r = VendorIn(chip, kd5510::REQ_VENDOR_READ, static_cast<uint16_t>(address),
                         static_cast<uint16_t>(address >> 16), 4, &out);
  EXPECT_EQ(r.status, UsbStatus::Done);
  return out.size() == 4 ? kd5510::LoadLe32(out.data()) : 0xDEADBEEF;
}

inline void WritePhy(Kd5510Chip& chip, uint8_t reg, uint16_t value) {
  WriteReg(chip, kd5510::REG_PHY_ACCESS, kd5510::PHY_ACCESS_WRITE + reg * kd5510::PHY_REGISTER_SHIFT + value);
}

inline uint16_t ReadPhy(Kd5510Chip& chip, uint8_t reg) {
  WriteReg(chip, kd5510::REG_PHY_ACCESS, reg * kd5510::PHY_REGISTER_SHIFT);
  return static_cast<uint16_t>(ReadReg(chip, kd5510::REG_PHY_ACCESS) & 0xFFFF);
}

inline UsbResult SetConfiguration(Kd5510Chip& chip, uint16_t value) {
  UsbSetupPacket setup{0x00, 9, value, 0, 0};
  return chip.Control(setup, nullptr);
}

// Powers the chip on, selects its configuration and starts its MAC with the
// given station address, as the driver's initialisation does.
inline void BringUp(Kd5510Chip& chip, const uint8_t (&mac)[6]) {
  chip.PowerOn();
  ASSERT_EQ(SetConfiguration(chip, 1).status, UsbStatus::Done);
  WriteReg(chip, kd5510::REG_MAC_LOW, mac[0] | (mac[1] << 8) | (mac[2] << 16) | (static_cast<uint32_t>(mac[3]) << 24));
  WriteReg(chip, kd5510::REG_MAC_HIGH, mac[4] | (mac[5] << 8));
  WriteReg(chip, kd5510::REG_RX_CONFIG, kd5510::RX_CONFIG_INIT);
  WriteReg(chip, kd5510::REG_MAC_CONFIG, kd5510::MAC_CONFIG_INIT);
  WriteReg(chip, kd5510::REG_MAC_CONTROL, kd5510::MAC_CONTROL_RUN);
}

// A bulk-in read whose completion a test can wait for.
struct PendingRead {
  std::vector<uint8_t> buffer;
  std::promise<UsbResult> done;
  std::future<UsbResult> result = done.get_future();
  uint64_t id = 0;
  Kd5510Chip* chip = nullptr;

  explicit PendingRead(uint32_t length) : buffer(length) {}
  PendingRead(const PendingRead&) = delete;
  PendingRead& operator=(const PendingRead&) = delete;

  // A read still pending is cancelled, so its completion never outlives it.
  ~PendingRead() {
    if (chip != nullptr && !chip->CancelIn(id)) result.wait();
  }

  void Submit(Kd5510Chip& target, uint8_t endpoint = 0x81) {
    chip = &target;
    id = target.SubmitIn(endpoint, buffer.data(), static_cast<uint32_t>(buffer.size()),
                       [this](UsbResult r) { done.set_value(r); });
  }

  // Guards against a hang only; the data is normally there at once.
  UsbResult Wait() {
    if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "bulk-in read never completed";
      return {UsbStatus::Cancelled, 0};
    }
    UsbResult r = result.get();
    chip = nullptr;
    return r;
  }
};

}  // namespace sim_test
