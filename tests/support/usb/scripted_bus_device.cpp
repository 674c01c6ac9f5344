/*
 * Plays a USB device from memory. One mutex guards the script, the record of what arrived and the
 * queue of IN transfers, and one condition variable wakes both waiting tests and held control
 * requests. An IN transfer is queued by SubmitIn and taken out by DeliverIn, CancelIn or Unplug;
 * whichever takes it under the lock owns it and runs its completion. Completions run with the lock
 * released, so they may call back into the device.
 */
#include "tests/support/usb/scripted_bus_device.h"

#include <algorithm>
#include <optional>

#include "platform/usb/usb_descriptors.h"

namespace test_support {

using kd5510::UsbSetupPacket;
using kd5510::usb_device::InCompletion;
using kd5510::usb_device::UsbResult;
using kd5510::usb_device::UsbStatus;
using PendingTransfer = kd5510::usb_device::PendingIn;

bool SameSetup(const UsbSetupPacket& a, const UsbSetupPacket& b) {
  return a.bmRequestType == b.bmRequestType && a.bRequest == b.bRequest && a.wValue == b.wValue &&
         a.wIndex == b.wIndex && a.wLength == b.wLength;
}

// Lays the descriptors out back to back, as a host reads them in one transfer: configuration,
// interface, then one block of 7 bytes per endpoint. The total length stays 0 until all are in
// place.
std::vector<uint8_t> ConfigurationWith(const std::vector<std::pair<uint8_t, uint8_t>>& endpoints) {
  std::vector<uint8_t> bytes = {9, USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, 1, 1, 0, 0xA0, 50};
  const std::vector<uint8_t> interface = {9, USB_INTERFACE_DESCRIPTOR_TYPE, 0, 0,
                                          static_cast<uint8_t>(endpoints.size()), 0xFF, 0xFF, 0,
                                          0};
  bytes.insert(bytes.end(), interface.begin(), interface.end());
  for (auto [address, attributes] : endpoints) {
    const uint8_t interval = attributes == USB_ENDPOINT_TYPE_INTERRUPT ? 8 : 0;
    // The packet size goes in low byte first: 0x00, 0x02 is 0x0200, or 512 bytes, whatever the
    // endpoint type.
    const std::vector<uint8_t> endpoint = {7, USB_ENDPOINT_DESCRIPTOR_TYPE, address, attributes,
                                           0x00, 0x02, interval};
    bytes.insert(bytes.end(), endpoint.begin(), endpoint.end());
  }
  // Total length, low byte first. Three endpoints give 9 + 9 + 3 * 7 = 39, so byte 2 becomes 39
  // and byte 3 stays 0.
  bytes[2] = static_cast<uint8_t>(bytes.size());
  bytes[3] = static_cast<uint8_t>(bytes.size() >> 8);
  return bytes;
}

std::vector<uint8_t> StandardConfiguration() {
  return ConfigurationWith({{kBulkIn, USB_ENDPOINT_TYPE_BULK},
                            {kBulkOut, USB_ENDPOINT_TYPE_BULK},
                            {kInterruptIn, USB_ENDPOINT_TYPE_INTERRUPT}});
}

ScriptedBusDevice::ScriptedBusDevice(std::vector<uint8_t> configuration)
    : configuration_(std::move(configuration)) {}

// --- Script ---------------------------------------------------------------

void ScriptedBusDevice::StallRequest(uint8_t bRequest) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Keyed by bRequest alone: a standard and a vendor request with the same code both stall, in
  // either direction.
  stalled_.insert(bRequest);
}

void ScriptedBusDevice::SetVendorInData(std::vector<uint8_t> data) {
  std::lock_guard<std::mutex> lock(mutex_);
  vendor_in_ = std::move(data);
}

void ScriptedBusDevice::HoldControl() {
  std::lock_guard<std::mutex> lock(mutex_);
  hold_ = true;
}

void ScriptedBusDevice::Release() {
  std::lock_guard<std::mutex> lock(mutex_);
  hold_ = false;
  changed_.notify_all();
}

// Needs HoldControl first. Without a hold, Control raises and lowers held_ without letting go of
// the mutex, so this wait would never see it above 0.
void ScriptedBusDevice::WaitUntilHeld() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return held_ > 0; });
}

void ScriptedBusDevice::Unplug() {
  std::vector<PendingTransfer> ended;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the same lock that empties the queue: a concurrent SubmitIn is either queued in
    // time to be taken here, or sees gone_ and ends its transfer itself.
    gone_ = true;
    ended = pending_.TakeAll();
    changed_.notify_all();
  }
  for (PendingTransfer& pending : ended) pending.completion({UsbStatus::DeviceGone, 0});
}

void ScriptedBusDevice::SetCompletionThreadOfItsOwn(bool own) {
  std::lock_guard<std::mutex> lock(mutex_);
  own_completion_thread_ = own;
}

bool ScriptedBusDevice::CompletesInOnAThreadOfItsOwn() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return own_completion_thread_;
}

bool ScriptedBusDevice::DeliverIn(uint8_t endpoint, const std::vector<uint8_t>& data) {
  std::optional<PendingTransfer> pending;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending = pending_.TakeOldest(endpoint);
  }
  if (!pending) return false;
  // Data longer than the buffer is cut: 100 bytes for a 64-byte transfer deliver 64, still with
  // status Done. Shorter data completes with its own length.
  const uint32_t length = std::min<uint32_t>(pending->length, static_cast<uint32_t>(data.size()));
  std::copy_n(data.begin(), length, pending->buffer);
  pending->completion({UsbStatus::Done, length});
  return true;
}

void ScriptedBusDevice::WaitPendingIn(size_t count) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return pending_.Size() >= count; });
}

// --- What the device saw ----------------------------------------------------

std::vector<ControlCall> ScriptedBusDevice::ControlCalls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return control_calls_;
}

std::vector<std::pair<uint8_t, std::vector<uint8_t>>> ScriptedBusDevice::BulkOuts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bulk_outs_;
}

size_t ScriptedBusDevice::PendingIn() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pending_.Size();
}

size_t ScriptedBusDevice::InSubmissions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return in_submissions_;
}

size_t ScriptedBusDevice::CancelCalls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cancel_calls_;
}

// --- UsbDevice ----------------------------------------------------------------

UsbResult ScriptedBusDevice::Control(const UsbSetupPacket& setup, uint8_t* data) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Counted before the wait and announced, so that WaitUntilHeld can return while this request is
  // still blocked below.
  ++held_;
  changed_.notify_all();
  // gone_ ends the wait too, so an unplug frees held requests without a Release. They return
  // DeviceGone and are not recorded.
  changed_.wait(lock, [this] { return !hold_ || gone_; });
  --held_;
  if (gone_) return {UsbStatus::DeviceGone, 0};
  const bool in = (setup.bmRequestType & 0x80) != 0;
  ControlCall call{setup, {}};
  if (!in && data != nullptr) call.data.assign(data, data + setup.wLength);
  // Recorded before the stall check, so ControlCalls also lists requests that were refused.
  control_calls_.push_back(call);
  if (stalled_.count(setup.bRequest) != 0) return {UsbStatus::Stall, 0};
  if (!in) return {UsbStatus::Done, setup.wLength};
  const std::vector<uint8_t>* answer = &vendor_in_;
  // Type bits 0x60 clear mean a standard request. The high byte of wValue picks the descriptor:
  // 0x0200 gives type 2, the configuration. IN requests other than GET_DESCRIPTOR, standard ones
  // included, are answered from vendor_in_.
  if ((setup.bmRequestType & 0x60) == 0 && setup.bRequest == USB_REQUEST_GET_DESCRIPTOR) {
    const uint8_t type = static_cast<uint8_t>(setup.wValue >> 8);
    if (type == USB_CONFIGURATION_DESCRIPTOR_TYPE) {
      answer = &configuration_;
    } else if (type == USB_DEVICE_DESCRIPTOR_TYPE) {
      answer = &device_descriptor_;
    } else {
      return {UsbStatus::Stall, 0};
    }
  }
  // A host may ask for less or more than there is: of a 39-byte configuration, wLength 9 returns 9
  // bytes and wLength 255 returns 39.
  const uint32_t length = std::min<uint32_t>(setup.wLength, static_cast<uint32_t>(answer->size()));
  std::copy_n(answer->begin(), length, data);
  return {UsbStatus::Done, length};
}

UsbResult ScriptedBusDevice::BulkOut(uint8_t endpoint, const uint8_t* data, uint32_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (gone_) return {UsbStatus::DeviceGone, 0};
  bulk_outs_.emplace_back(endpoint, std::vector<uint8_t>(data, data + length));
  return {UsbStatus::Done, length};
}

uint64_t ScriptedBusDevice::SubmitIn(uint8_t endpoint, uint8_t* buffer, uint32_t length,
                                     InCompletion completion) {
  std::unique_lock<std::mutex> lock(mutex_);
  PendingTransfer transfer = pending_.Make(endpoint, buffer, length, std::move(completion));
  // Copied out now, because the transfer is moved into the queue before the id is returned.
  const uint64_t id = transfer.id;
  ++in_submissions_;
  if (gone_) {
    // On a device that is gone the completion runs inside this call, so the submitter sees it
    // before it has the id.
    lock.unlock();
    transfer.completion({UsbStatus::DeviceGone, 0});
    return id;
  }
  pending_.Push(std::move(transfer));
  changed_.notify_all();
  return id;
}

bool ScriptedBusDevice::CancelIn(uint64_t id) {
  std::optional<PendingTransfer> pending;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counts every call, including those that come too late. False means that the id was no longer
    // queued, and no completion runs here; true means that the Cancelled completion has already
    // returned.
    ++cancel_calls_;
    pending = pending_.Take(id);
  }
  if (!pending) return false;
  pending->completion({UsbStatus::Cancelled, 0});
  return true;
}

}  // namespace test_support
