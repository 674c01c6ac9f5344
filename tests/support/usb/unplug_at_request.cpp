/*
 * Forwards requests to an inner device and passes control, bulk OUT and IN requests through Count
 * first, which may run the unplug action before the request goes on. Cancels are forwarded
 * uncounted. Arm sets the target and restarts the count under the same mutex that Count uses.
 */
#include "tests/support/usb/unplug_at_request.h"

#include <utility>

namespace test_support {

using kd5510::usb_device::InCompletion;
using kd5510::usb_device::UsbResult;

UnplugAtRequest::UnplugAtRequest(kd5510::usb_device::UsbDevice& inner, Unplug unplug)
    : inner_(inner), unplug_(std::move(unplug)) {}

void UnplugAtRequest::Arm(uint64_t k, Counts counts) {
  std::lock_guard<std::mutex> lock(mutex_);
  at_ = k;
  // firedAt_ keeps its old value until the next unplug, so check Fired before reading it.
  counted_ = 0;
  fired_ = false;
  counts_ = std::move(counts);
}

uint64_t UnplugAtRequest::Counted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return counted_;
}

bool UnplugAtRequest::Fired() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fired_;
}

BusRequest UnplugAtRequest::FiredAt() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return firedAt_;
}

void UnplugAtRequest::Count(const BusRequest& request) {
  bool fire = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The filter runs with mutex_ held, so it must not call back into this object. Requests it
    // rejects leave the count unchanged.
    if (counts_ && !counts_(request)) return;
    ++counted_;
    // After Arm(3) the third accepted request unplugs. Later ones, including those made by
    // completions during the unplug, are still counted but do not unplug again.
    if (at_ != 0 && counted_ == at_ && !fired_) {
      fired_ = true;
      firedAt_ = request;
      fire = true;
    }
  }
  // Outside the lock: the unplug ends pending transfers, whose completions
  // may come back here with new requests.
  if (fire) unplug_();
}

UsbResult UnplugAtRequest::Control(const kd5510::UsbSetupPacket& setup, uint8_t* data) {
  BusRequest request;
  request.kind = BusRequest::Kind::Control;
  request.setup = setup;
  Count(request);
  return inner_.Control(setup, data);
}

UsbResult UnplugAtRequest::BulkOut(uint8_t endpoint, const uint8_t* data, uint32_t length) {
  BusRequest request;
  request.kind = BusRequest::Kind::BulkOut;
  request.endpoint = endpoint;
  Count(request);
  return inner_.BulkOut(endpoint, data, length);
}

uint64_t UnplugAtRequest::SubmitIn(uint8_t endpoint, uint8_t* buffer, uint32_t length,
                                   InCompletion completion) {
  BusRequest request;
  request.kind = BusRequest::Kind::In;
  request.endpoint = endpoint;
  Count(request);
  return inner_.SubmitIn(endpoint, buffer, length, std::move(completion));
}

bool UnplugAtRequest::CancelIn(uint64_t id) { return inner_.CancelIn(id); }

}  // namespace test_support
