// A device on the virtual bus that is pulled out exactly at its k-th
// request: it stands between a host controller and the real device (the
// chip model) and passes every request through, counting them; at the k-th
// counted one it calls the unplug action first (the device leaves the bus,
// the controller learns it), so that request and every later one meet a
// device that is gone. Disarmed, it only counts, so a test can learn how
// many requests an operation makes before unplugging at each of them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/usb_device/usb_device.h"

namespace test_support {

// One request as the bus sees it, for choosing which ones count.
struct BusRequest {
  enum class Kind : uint8_t { Control, BulkOut, In } kind = Kind::Control;
  kd5510::UsbSetupPacket setup{};  // control requests
  uint8_t endpoint = 0;            // bulk and interrupt requests
};

class UnplugAtRequest : public kd5510::usb_device::UsbDevice {
 public:
  using Unplug = std::function<void()>;
  using Counts = std::function<bool(const BusRequest&)>;

  // `unplug` runs once, on the thread that carries the k-th request, before
  // that request reaches `inner`.
  UnplugAtRequest(kd5510::usb_device::UsbDevice& inner, Unplug unplug);

  // Counting starts again from 0; the k-th request from now that `counts`
  // accepts (every one when empty) unplugs. k = 0 only counts.
  void Arm(uint64_t k, Counts counts = {});
  // Requests counted since the last Arm.
  uint64_t Counted() const;
  // True once the unplug has run since the last Arm.
  bool Fired() const;
  // What the unplug fell on (valid once Fired).
  BusRequest FiredAt() const;

  kd5510::usb_device::UsbResult Control(const kd5510::UsbSetupPacket& setup,
                                        uint8_t* data) override;
  kd5510::usb_device::UsbResult BulkOut(uint8_t endpoint, const uint8_t* data,
                                        uint32_t length) override;
  uint64_t SubmitIn(uint8_t endpoint, uint8_t* buffer, uint32_t length,
                    kd5510::usb_device::InCompletion completion) override;
  bool CancelIn(uint64_t id) override;

 private:
  void Count(const BusRequest& request);

  kd5510::usb_device::UsbDevice& inner_;
  const Unplug unplug_;
  mutable std::mutex mutex_;
  uint64_t at_ = 0;
  uint64_t counted_ = 0;
  bool fired_ = false;
  BusRequest firedAt_;
  Counts counts_;
};

}  // namespace test_support
