// A small USB device for the host controller tests: standard requests from
// a descriptor set, vendor requests recorded (IN ones answered from a
// script), bulk OUT recorded, IN transfers pending until the test delivers
// data, cancels or unplugs. Control transfers can be held to keep the
// controller's control thread busy.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "platform/usb/usb_descriptors.h"
#include "sim/usb_device.h"

namespace usb_test {

// One control request as the device recorded it. `data` stays empty for IN requests and for
// requests without a data stage.
struct ControlCall {
  sim::UsbSetup setup;
  std::vector<uint8_t> data;  // OUT data as received
};

inline bool SameSetup(const sim::UsbSetup& a, const sim::UsbSetup& b) {
  return a.bmRequestType == b.bmRequestType && a.bRequest == b.bRequest && a.wValue == b.wValue &&
         a.wIndex == b.wIndex && a.wLength == b.wLength;
}

// Configuration 1, interface 0 with the given endpoints (address,
// attributes), and a device descriptor.
inline std::vector<uint8_t> ConfigurationWith(
    const std::vector<std::pair<uint8_t, uint8_t>>& endpoints) {
  // The two zeros after the type are the total length, which is filled in once all endpoints have
  // been added.
  std::vector<uint8_t> bytes = {9, USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, 1, 1, 0, 0xA0, 50};
  const std::vector<uint8_t> interface = {9, USB_INTERFACE_DESCRIPTOR_TYPE, 0, 0,
                                          static_cast<uint8_t>(endpoints.size()), 0xFF, 0xFF, 0,
                                          0};
  bytes.insert(bytes.end(), interface.begin(), interface.end());
  for (auto [address, attributes] : endpoints) {
    // Only interrupt endpoints get a polling interval; for the others the byte is 0.
    const uint8_t interval = attributes == USB_ENDPOINT_TYPE_INTERRUPT ? 8 : 0;
    // The packet size 00 02 is little-endian 0x0200, so 512 bytes for each endpoint.
    const std::vector<uint8_t> endpoint = {7, USB_ENDPOINT_DESCRIPTOR_TYPE, address, attributes,
                                           0x00, 0x02, interval};
    bytes.insert(bytes.end(), endpoint.begin(), endpoint.end());
  }
  // The total covers all descriptors, low byte first. With three endpoints it is 9 + 9 + 3 * 7 =
  // 39, stored as 0x27 0x00.
  bytes[2] = static_cast<uint8_t>(bytes.size());
  bytes[3] = static_cast<uint8_t>(bytes.size() >> 8);
  return bytes;
}

// Bit 7 of an endpoint address is the direction: set for IN, clear for OUT.
constexpr uint8_t kBulkIn = 0x81;
constexpr uint8_t kBulkOut = 0x02;
constexpr uint8_t kInterruptIn = 0x83;

inline std::vector<uint8_t> StandardConfiguration() {
  return ConfigurationWith({{kBulkIn, USB_ENDPOINT_TYPE_BULK},
                            {kBulkOut, USB_ENDPOINT_TYPE_BULK},
                            {kInterruptIn, USB_ENDPOINT_TYPE_INTERRUPT}});
}

// One mutex guards all the state, and changed_ is signalled when a waiter's condition may have
// become true. IN completions are called with the mutex released, because a completion may come
// straight back into the device and the mutex is not recursive.
class FakeUsbDevice : public sim::UsbDevice {
 public:
  explicit FakeUsbDevice(std::vector<uint8_t> configuration = StandardConfiguration())
      : configuration_(std::move(configuration)) {}

  // --- Script -----------------------------------------------------------
  void StallRequest(uint8_t bRequest) {
    std::lock_guard<std::mutex> lock(mutex_);
    stalled_.insert(bRequest);
  }
  void SetVendorInData(std::vector<uint8_t> data) {
    std::lock_guard<std::mutex> lock(mutex_);
    vendor_in_ = std::move(data);
  }
  // Control transfers wait inside the device until Release.
  void HoldControl() {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = true;
  }
  // Lets the held transfers go on, and later ones pass without waiting until HoldControl is called
  // again.
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = false;
    changed_.notify_all();
  }
  // Blocks without a timeout until a call is inside Control. Call HoldControl first: without the
  // hold, a transfer may enter and leave again before this wait sees it.
  void WaitUntilHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return held_ > 0; });
  }
  // Surprise removal of the device itself: pending IN transfers end with
  // DeviceGone, and so does everything later.
  void Unplug() {
    // The transfers are moved out under the lock and completed after it. Once they have left
    // pending_, a concurrent CancelIn or DeliverIn cannot find them and complete them a second
    // time.
    std::vector<Pending> ended;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      gone_ = true;
      for (auto& [id, pending] : pending_) ended.push_back(std::move(pending));
      pending_.clear();
      changed_.notify_all();
    }
    for (Pending& pending : ended) pending.completion({sim::UsbStatus::DeviceGone, 0});
  }

  // Completes the oldest pending IN transfer of `endpoint` with `data`.
  // Returns false when none was pending.
  bool DeliverIn(uint8_t endpoint, const std::vector<uint8_t>& data) {
    Pending pending;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Ids only grow and the map is ordered by id, so the first match is the oldest transfer of
      // this endpoint.
      auto it = std::find_if(pending_.begin(), pending_.end(),
                             [endpoint](const auto& entry) { return entry.second.endpoint == endpoint; });
      if (it == pending_.end()) return false;
      pending = std::move(it->second);
      // Whoever erases the entry owns its completion. A cancel that comes after this finds nothing
      // and returns false.
      pending_.erase(it);
    }
    // Data beyond the transfer's length is dropped: 3 bytes for a 64-byte transfer give 3, and 100
    // bytes would give 64.
    const uint32_t length = std::min<uint32_t>(pending.length, static_cast<uint32_t>(data.size()));
    std::copy_n(data.begin(), length, pending.buffer);
    pending.completion({sim::UsbStatus::Done, length});
    return true;
  }
  // Counts pending transfers of all endpoints together and waits without a timeout.
  void WaitPendingIn(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return pending_.size() >= count; });
  }

  // --- What the device saw -------------------------------------------------
  std::vector<ControlCall> ControlCalls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return control_calls_;
  }
  std::vector<std::pair<uint8_t, std::vector<uint8_t>>> BulkOuts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bulk_outs_;
  }
  size_t PendingIn() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pending_.size();
  }
  // Counts submissions made after Unplug too, although those never become pending.
  size_t InSubmissions() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return in_submissions_;
  }
  // Counts every call to CancelIn, including those that found no transfer to cancel.
  size_t CancelCalls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return cancel_calls_;
  }

  // --- UsbDevice -------------------------------------------------------------
  sim::UsbResult Control(const sim::UsbSetup& setup, uint8_t* data) override {
    std::unique_lock<std::mutex> lock(mutex_);
    // Counted and announced before the wait, so WaitUntilHeld can see a transfer that is blocked
    // on the next lines.
    ++held_;
    changed_.notify_all();
    // Unplug ends the hold as well, otherwise a held transfer would never return from a device
    // that is gone.
    changed_.wait(lock, [this] { return !hold_ || gone_; });
    --held_;
    if (gone_) return {sim::UsbStatus::DeviceGone, 0};
    const bool in = (setup.bmRequestType & 0x80) != 0;
    ControlCall call{setup, {}};
    // Copied during the call, so the record does not depend on the caller's buffer afterwards.
    if (!in && data != nullptr) call.data.assign(data, data + setup.wLength);
    // Recorded before the stall check, so stalled requests show up in the log too. Requests that
    // end with DeviceGone do not.
    control_calls_.push_back(call);
    if (stalled_.count(setup.bRequest) != 0) return {sim::UsbStatus::Stall, 0};
    if (!in) return {sim::UsbStatus::Done, setup.wLength};
    const std::vector<uint8_t>* answer = &vendor_in_;
    // Bits 5 and 6 of the request type are zero for a standard request. Only a standard
    // GET_DESCRIPTOR is answered from the descriptors; other IN requests get the vendor data.
    if ((setup.bmRequestType & 0x60) == 0 && setup.bRequest == USB_REQUEST_GET_DESCRIPTOR) {
      // The high byte of wValue is the descriptor type: 0x0200 asks for the configuration.
      const uint8_t type = static_cast<uint8_t>(setup.wValue >> 8);
      if (type == USB_CONFIGURATION_DESCRIPTOR_TYPE) {
        answer = &configuration_;
      } else if (type == USB_DEVICE_DESCRIPTOR_TYPE) {
        answer = &device_descriptor_;
      } else {
        return {sim::UsbStatus::Stall, 0};
      }
    }
    // An answer shorter than wLength gives a short transfer: 2 bytes for a wLength of 8 report 2.
    // A longer one is cut, which lets a client read just the 9-byte header of a configuration.
    const uint32_t length = std::min<uint32_t>(setup.wLength, static_cast<uint32_t>(answer->size()));
    std::copy_n(answer->begin(), length, data);
    return {sim::UsbStatus::Done, length};
  }

  sim::UsbResult BulkOut(uint8_t endpoint, const uint8_t* data, uint32_t length) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (gone_) return {sim::UsbStatus::DeviceGone, 0};
    bulk_outs_.emplace_back(endpoint, std::vector<uint8_t>(data, data + length));
    return {sim::UsbStatus::Done, length};
  }

  uint64_t SubmitIn(uint8_t endpoint, uint8_t* buffer, uint32_t length,
                    sim::InCompletion completion) override {
    std::unique_lock<std::mutex> lock(mutex_);
    // The first id is 1, so 0 is never handed out.
    const uint64_t id = ++next_id_;
    ++in_submissions_;
    if (gone_) {
      // The completion must run unlocked. On this path it runs before the caller has received the
      // id.
      lock.unlock();
      completion({sim::UsbStatus::DeviceGone, 0});
      return id;
    }
    pending_[id] = Pending{endpoint, buffer, length, std::move(completion)};
    changed_.notify_all();
    return id;
  }

  // Returns false when the transfer has already been completed or the id is unknown. Otherwise the
  // completion runs on the calling thread before this returns.
  bool CancelIn(uint64_t id) override {
    Pending pending;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++cancel_calls_;
      auto it = pending_.find(id);
      if (it == pending_.end()) return false;
      pending = std::move(it->second);
      pending_.erase(it);
    }
    pending.completion({sim::UsbStatus::Cancelled, 0});
    return true;
  }

 private:
  struct Pending {
    uint8_t endpoint = 0;
    uint8_t* buffer = nullptr;
    uint32_t length = 0;
    sim::InCompletion completion;
  };

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<uint8_t> configuration_;
  // Multi-byte fields are little-endian: 34 12 is vendor 0x1234 and 10 55 is product 0x5510.
  std::vector<uint8_t> device_descriptor_ = {18, 1, 0x00, 0x02, 0xFF, 0xFF, 0, 64, 0x34, 0x12,
                                             0x10, 0x55, 0x00, 0x01, 1, 2, 3, 1};
  std::vector<uint8_t> vendor_in_;
  std::set<uint8_t> stalled_;
  bool hold_ = false;
  int held_ = 0;
  bool gone_ = false;
  std::vector<ControlCall> control_calls_;
  std::vector<std::pair<uint8_t, std::vector<uint8_t>>> bulk_outs_;
  // Transfers in the device, by id. An entry is removed before its completion is called.
  std::map<uint64_t, Pending> pending_;
  uint64_t next_id_ = 0;
  size_t in_submissions_ = 0;
  size_t cancel_calls_ = 0;
};

}  // namespace usb_test
