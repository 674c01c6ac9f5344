// A device on the virtual bus that does what the test scripts: standard
// requests answered from a descriptor set, vendor requests recorded (IN
// ones answered with scripted data), bulk OUT recorded, IN transfers
// pending until the test delivers data, cancels or unplugs. Control
// transfers can be held to keep a host controller's control thread busy.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "platform/usb_device/pending_in_queue.h"
#include "platform/usb_device/usb_device.h"

namespace test_support {

struct ControlCall {
  kd5510::UsbSetupPacket setup;
  std::vector<uint8_t> data;  // OUT data as received
};

bool SameSetup(const kd5510::UsbSetupPacket& a, const kd5510::UsbSetupPacket& b);

// Configuration 1, interface 0 with the given endpoints (address,
// attributes).
std::vector<uint8_t> ConfigurationWith(const std::vector<std::pair<uint8_t, uint8_t>>& endpoints);

constexpr uint8_t kBulkIn = 0x81;
constexpr uint8_t kBulkOut = 0x02;
constexpr uint8_t kInterruptIn = 0x83;

// Bulk IN, bulk OUT and interrupt IN.
std::vector<uint8_t> StandardConfiguration();

class ScriptedBusDevice : public kd5510::usb_device::UsbDevice {
 public:
  explicit ScriptedBusDevice(std::vector<uint8_t> configuration = StandardConfiguration());

  // --- Script -----------------------------------------------------------
  void StallRequest(uint8_t bRequest);
  void SetVendorInData(std::vector<uint8_t> data);
  // Control transfers wait inside the device until Release.
  void HoldControl();
  void Release();
  void WaitUntilHeld();
  // Surprise removal of the device itself: pending IN transfers end with
  // DeviceGone, and so does everything later.
  void Unplug();

  // Whether the device says its IN completions run on a thread of its own
  // (DeliverIn is then called from the thread that plays it). Off at first.
  void SetCompletionThreadOfItsOwn(bool own);
  // Completes the oldest pending IN transfer of `endpoint` with `data`, on
  // the calling thread. Returns false when none was pending.
  bool DeliverIn(uint8_t endpoint, const std::vector<uint8_t>& data);
  void WaitPendingIn(size_t count);

  // --- What the device saw -------------------------------------------------
  std::vector<ControlCall> ControlCalls() const;
  std::vector<std::pair<uint8_t, std::vector<uint8_t>>> BulkOuts() const;
  size_t PendingIn() const;
  size_t InSubmissions() const;
  size_t CancelCalls() const;

  // --- UsbDevice -------------------------------------------------------------
  kd5510::usb_device::UsbResult Control(const kd5510::UsbSetupPacket& setup,
                                        uint8_t* data) override;
  kd5510::usb_device::UsbResult BulkOut(uint8_t endpoint, const uint8_t* data,
                                        uint32_t length) override;
  uint64_t SubmitIn(uint8_t endpoint, uint8_t* buffer, uint32_t length,
                    kd5510::usb_device::InCompletion completion) override;
  bool CancelIn(uint64_t id) override;
  bool CompletesInOnAThreadOfItsOwn() const override;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<uint8_t> configuration_;
  std::vector<uint8_t> device_descriptor_ = {18, 1, 0x00, 0x02, 0xFF, 0xFF, 0, 64, 0x34, 0x12,
                                             0x10, 0x55, 0x00, 0x01, 1, 2, 3, 1};
  std::vector<uint8_t> vendor_in_;
  std::set<uint8_t> stalled_;
  bool hold_ = false;
  int held_ = 0;
  bool gone_ = false;
  bool own_completion_thread_ = false;
  std::vector<ControlCall> control_calls_;
  std::vector<std::pair<uint8_t, std::vector<uint8_t>>> bulk_outs_;
  kd5510::usb_device::PendingInQueue pending_;
  size_t in_submissions_ = 0;
  size_t cancel_calls_ = 0;
};

}  // namespace test_support
