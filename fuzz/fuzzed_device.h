// A USB device whose every answer the fuzz input decides. It stands on the
// chip model, so that a quiet input gives a chip that works, and each input
// byte it takes turns one answer hostile: a control transfer stalled, cut
// short, filled up to wLength, replaced or corrupted; the configuration
// descriptor reshaped (interfaces, endpoint counts, types, addresses and
// order, lengths that lie); a bulk OUT stalled; the device gone from the
// bus. IN transfers are never the chip's: they pend here until the harness
// completes them, in the order and with the contents it chooses.
#pragma once

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "platform/usb_device/pending_in_queue.h"
#include "platform/usb_device/usb_device.h"
#include "sim/chip.h"

namespace kd5510::fuzz {

class FuzzedDevice : public usb_device::UsbDevice {
 public:
  FuzzedDevice(sim::Kd5510Chip& chip, const uint8_t* data, size_t size) : chip_(chip), in_(data, size) {}

  // The device leaves the bus: pending IN transfers end, later ones fail.
  void Unplug() {
    std::vector<usb_device::PendingIn> ended;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      gone_ = true;
      ended.swap(pending_);
    }
    for (auto& transfer : ended) transfer.completion({usb_device::UsbStatus::DeviceGone, 0});
  }

  size_t PendingIn() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pending_.size();
  }

  // Completes the pending IN transfer at `index` (oldest first) with
  // `bytes`; more than its buffer holds is a babble, reported as a stall.
  void Deliver(size_t index, const std::vector<uint8_t>& bytes) {
    usb_device::PendingIn transfer;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (index >= pending_.size()) return;
      transfer = std::move(pending_[index]);
      pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(index));
    }
    if (bytes.size() > transfer.length) {
      transfer.completion({usb_device::UsbStatus::Stall, 0});
      return;
    }
    if (!bytes.empty()) std::memcpy(transfer.buffer, bytes.data(), bytes.size());
    transfer.completion({usb_device::UsbStatus::Done, static_cast<uint32_t>(bytes.size())});
  }

  usb_device::UsbResult Control(const UsbSetupPacket& setup, uint8_t* data) override {
    uint8_t how = 0;
    if (!TakeAnswer(&how)) return {usb_device::UsbStatus::DeviceGone, 0};
    if (how >= 0xA0 && how < 0xB0) return {usb_device::UsbStatus::Stall, 0};
    usb_device::UsbResult result = chip_.Control(setup, data);
    const bool in = (setup.bmRequestType & 0x80) != 0;
    if (!in || result.status != usb_device::UsbStatus::Done) return result;

    std::lock_guard<std::mutex> lock(mutex_);
    if (how >= 0xB0 && how < 0xB8) {  // short
      result.length = in_.Range(0, result.length);
    } else if (how >= 0xB8 && how < 0xC0) {  // long: filled up to wLength
      const std::vector<uint8_t> extra = in_.Bytes(setup.wLength - result.length);
      if (!extra.empty()) std::memcpy(data + result.length, extra.data(), extra.size());
      result.length += static_cast<uint32_t>(extra.size());
    } else if (how >= 0xC0 && how < 0xD0 && IsConfigurationRequest(setup)) {  // reshaped
      const std::vector<uint8_t> bytes = TakeConfiguration();
      result.length = static_cast<uint32_t>(std::min<size_t>(bytes.size(), setup.wLength));
      std::memcpy(data, bytes.data(), result.length);
    } else if (how >= 0xC0 && how < 0xE0) {  // replaced
      const std::vector<uint8_t> bytes = in_.Bytes(in_.Range(0, setup.wLength));
      if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
      result.length = static_cast<uint32_t>(bytes.size());
    } else if (how >= 0xE0 && how < 0xF0 && result.length != 0) {  // corrupted
      for (uint32_t flips = in_.Range(1, 4); flips > 0; --flips) {
        data[in_.Range(0, result.length - 1)] ^= static_cast<uint8_t>(in_.Range(1, 255));
      }
    }
    return result;
  }

  usb_device::UsbResult BulkOut(uint8_t endpoint, const uint8_t* data, uint32_t length) override {
    uint8_t how = 0;
    if (!TakeAnswer(&how)) return {usb_device::UsbStatus::DeviceGone, 0};
    if (how >= 0xE0) return {usb_device::UsbStatus::Stall, 0};
    return chip_.BulkOut(endpoint, data, length);
  }

  uint64_t SubmitIn(uint8_t endpoint, uint8_t* buffer, uint32_t length,
                    usb_device::InCompletion completion) override {
    std::unique_lock<std::mutex> lock(mutex_);
    usb_device::PendingIn transfer = ids_.Make(endpoint, buffer, length, std::move(completion));
    const uint64_t id = transfer.id;
    if (gone_) {
      lock.unlock();
      transfer.completion({usb_device::UsbStatus::DeviceGone, 0});
      return id;
    }
    pending_.push_back(std::move(transfer));
    return id;
  }

  bool CancelIn(uint64_t id) override {
    usb_device::PendingIn transfer;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = pending_.begin();
      while (it != pending_.end() && it->id != id) ++it;
      if (it == pending_.end()) return false;
      transfer = std::move(*it);
      pending_.erase(it);
    }
    transfer.completion({usb_device::UsbStatus::Cancelled, 0});
    return true;
  }

 private:
  // The input's byte for the next answer; false when the device is gone,
  // or leaves the bus with this answer.
  bool TakeAnswer(uint8_t* how) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (gone_) return false;
      *how = in_.Byte();
    }
    if (*how < 0xF8) return true;
    Unplug();
    return false;
  }

  static bool IsConfigurationRequest(const UsbSetupPacket& setup) {
    return setup.bmRequestType == 0x80 && setup.bRequest == 6 && (setup.wValue >> 8) == 2;
  }

  // A configuration descriptor of the input's shape: how many interfaces,
  // and for each its endpoints' addresses, types and packet sizes, in the
  // input's order; now and then a length field that lies. Under mutex_.
  std::vector<uint8_t> TakeConfiguration() {
    static constexpr uint8_t kAddresses[] = {0x81, 0x02, 0x83, 0x01, 0x82, 0x03, 0x84, 0x85};
    const uint32_t interfaces = in_.Range(0, 2);
    std::vector<uint8_t> bytes = {9, 2, 0, 0, static_cast<uint8_t>(interfaces), 1, 0, 0xA0, 50};
    for (uint32_t i = 0; i < interfaces; ++i) {
      const uint32_t endpoints = in_.Range(0, 5);
      const uint8_t alternate = in_.Range(0, 3) == 3 ? 1 : 0;
      const std::vector<uint8_t> interface = {9, 4, static_cast<uint8_t>(i), alternate,
                                              static_cast<uint8_t>(endpoints), 0xFF, 0xFF, 0, 0};
      bytes.insert(bytes.end(), interface.begin(), interface.end());
      for (uint32_t e = 0; e < endpoints; ++e) {
        const uint8_t pick = in_.Byte();
        const uint8_t address = pick < 0xF0 ? kAddresses[pick % 8] : in_.Byte();
        const uint16_t packet = in_.Bool() ? 512 : in_.U16();
        const std::vector<uint8_t> endpoint = {7, 5, address, static_cast<uint8_t>(in_.Range(0, 3)),
                                               static_cast<uint8_t>(packet), static_cast<uint8_t>(packet >> 8),
                                               static_cast<uint8_t>(in_.Range(0, 16))};
        bytes.insert(bytes.end(), endpoint.begin(), endpoint.end());
      }
    }
    uint16_t total = static_cast<uint16_t>(bytes.size());
    const uint8_t lie = in_.Byte();
    if (lie >= 0xF0) total = in_.U16();                  // wTotalLength
    if (lie >= 0xE0 && lie < 0xF0 && bytes.size() > 9) {  // one descriptor's bLength
      bytes[9 + in_.Range(0, static_cast<uint32_t>(bytes.size() - 10))] = in_.Byte();
    }
    bytes[2] = static_cast<uint8_t>(total);
    bytes[3] = static_cast<uint8_t>(total >> 8);
    return bytes;
  }

  sim::Kd5510Chip& chip_;
  mutable std::mutex mutex_;
  FuzzInput in_;
  bool gone_ = false;
  usb_device::PendingInQueue ids_;  // gives out the ids only
  std::vector<usb_device::PendingIn> pending_;  // oldest first
};

}  // namespace kd5510::fuzz
