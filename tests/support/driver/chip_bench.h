// One simulated adapter on the virtual bus: the chip model, powered on,
// behind its own virtual host controller, with a filter in front that
// records and can hold the driver's transfers. The filter is the adapter's
// lower device. Between controller and chip the bus can pull the chip out
// at its k-th request (Removal()); unarmed it only counts.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/usb/host_controller.h"
#include "sim/chip.h"
#include "tests/support/driver/fake_lower_device.h"
#include "tests/support/usb/unplug_at_request.h"

namespace driver_test {

class ChipBench {
 public:
  explicit ChipBench(kd5510::sim::ChipOptions options = {}, kd5510::usb::UsbCapture* capture = nullptr,
                     uint8_t deviceAddress = 1)
      : chip_(std::move(options)),
        removal_(chip_, [this] {
          // What a surprise removal does: the chip goes, the controller learns it.
          chip_.Unplug();
          controller_->SurpriseRemove();
        }) {
    chip_.PowerOn();
    kd5510::usb::HostControllerOptions hc;
    hc.name = "chip-bench";
    hc.capture = capture;
    hc.deviceAddress = deviceAddress;
    hc.observer = [this](const kd5510::usb::TransferEvent& event) {
      std::lock_guard<std::mutex> lock(events_mutex_);
      kd5510::usb::TransferEvent kept = event;
      kept.data = nullptr;  // valid only during the call
      events_.push_back(kept);
    };
    controller_ = std::make_unique<kd5510::usb::UsbHostController>(removal_, hc);
    filter_ = std::make_unique<FakeLowerDevice>(controller_->DeviceObject());
  }
  ~ChipBench() {
    removal_.Arm(0);  // nothing pulls the chip while the controller goes
    filter_.reset();
    controller_.reset();
  }
  ChipBench(const ChipBench&) = delete;
  ChipBench& operator=(const ChipBench&) = delete;

  PDEVICE_OBJECT Lower() { return filter_->Device(); }
  kd5510::sim::Kd5510Chip& Chip() { return chip_; }
  FakeLowerDevice& Filter() { return *filter_; }
  kd5510::usb::UsbHostController& Controller() { return *controller_; }
  test_support::UnplugAtRequest& Removal() { return removal_; }

  // Every transfer event on this chip's bus so far (without data).
  std::vector<kd5510::usb::TransferEvent> Events() {
    std::lock_guard<std::mutex> lock(events_mutex_);
    return events_;
  }

  // Sets the chip's MAC registers as if it came with an address.
  void GiveAddress(const uint8_t (&mac)[6]) {
    WriteRegister(kd5510::REG_MAC_LOW, static_cast<uint32_t>(mac[0]) | mac[1] << 8 |
                                           mac[2] << 16 | static_cast<uint32_t>(mac[3]) << 24);
    WriteRegister(kd5510::REG_MAC_HIGH, static_cast<uint32_t>(mac[4]) | mac[5] << 8);
  }

  void WriteRegister(uint16_t reg, uint32_t value) {
    uint8_t data[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                       static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    kd5510::UsbSetupPacket setup{kd5510::VENDOR_REQUEST_OUT, kd5510::REQ_REGISTER, reg,
                        kd5510::REGISTER_INDEX_WRITE, 4};
    chip_.Control(setup, data);
  }

 private:
  kd5510::sim::Kd5510Chip chip_;
  test_support::UnplugAtRequest removal_;
  std::unique_ptr<kd5510::usb::UsbHostController> controller_;
  std::unique_ptr<FakeLowerDevice> filter_;
  std::mutex events_mutex_;
  std::vector<kd5510::usb::TransferEvent> events_;
};

}  // namespace driver_test
