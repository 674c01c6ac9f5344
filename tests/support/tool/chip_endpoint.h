// A chip model served as a control endpoint by the test itself: each
// request is mapped to its vendor transfer as the protocol fixes it and
// carried out on the chip, so the tool's requests meet the real flash
// engine, efuse and registers, with the chip's fault knobs at hand. Every
// request is kept for the test to look at. The transfers reach the chip the
// way a bus carries them, through a device that can pull the chip out at
// its k-th request (Removal()).
#pragma once

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/control_codes.h"
#include "common/device_names.h"
#include "common/ntstatus.h"
#include "common/request_mapping.h"
#include "sim/chip.h"
#include "tests/support/endpoint/endpoint_server.h"
#include "tests/support/usb/unplug_at_request.h"

namespace kd5510::testing {

class ChipEndpoint {
 public:
  ChipEndpoint(const std::string& dir, unsigned slot, sim::ChipOptions options = {})
      : chip_(options),
        removal_(chip_, [this] { chip_.Unplug(); }),
        path_(dir + "/" + DeviceBaseName(slot)) {
    chip_.PowerOn();
    std::filesystem::remove(path_);
    server_ = std::make_unique<EndpointServer>(path_, [this](const EndpointRequest& r) { return Answer(r); });
  }
  ~ChipEndpoint() {
    server_.reset();
    std::filesystem::remove(path_);
  }
  ChipEndpoint(const ChipEndpoint&) = delete;
  ChipEndpoint& operator=(const ChipEndpoint&) = delete;

  sim::Kd5510Chip& Chip() { return chip_; }
  test_support::UnplugAtRequest& Removal() { return removal_; }
  std::vector<EndpointRequest> Requests() { return server_->Requests(); }

  // Reads of 32-bit register `number` answer `value` without reaching the chip.
  void AnswerRegister(uint16_t number, uint32_t value) {
    std::lock_guard lock(mutex_);
    registerAnswers_[number] = value;
  }
  // Called with each request before it is answered, on the endpoint's thread.
  void OnRequest(std::function<void(const EndpointRequest&)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }
  // Requests with this code fail from the `after`-th one on (0: the next one).
  void FailFrom(uint32_t code, size_t after = 0) {
    std::lock_guard lock(mutex_);
    failCode_ = code;
    failAfter_ = after;
  }

 private:
  EndpointReply Answer(const EndpointRequest& request) {
    const std::vector<uint8_t> input = request.input();
    const uint32_t code = request.code();
    {
      std::lock_guard lock(mutex_);
      if (hook_) hook_(request);
      if (failCode_ == code && seenOfFailCode_++ >= failAfter_) return Status(STATUS_UNSUCCESSFUL);
    }
    const ControlRequestPlan plan = MapControlRequest(code, input.empty() ? nullptr : input.data(),
                                                      static_cast<uint32_t>(input.size()),
                                                      request.outputLength());
    if (plan.action == RequestAction::None) return Status(plan.status);
    if (plan.action == RequestAction::Refused) return Status(plan.status);

    const kd5510::UsbSetupPacket setup{plan.setup.bmRequestType, plan.setup.bRequest, plan.setup.wValue,
                              plan.setup.wIndex, plan.setup.wLength};
    std::vector<uint8_t> data(plan.setup.wLength);
    if (plan.action == RequestAction::ReadRegister32) {
      std::lock_guard lock(mutex_);
      auto answer = registerAnswers_.find(plan.registerNumber);
      if (answer != registerAnswers_.end()) {
        std::vector<uint8_t> out(4);
        StoreLe32(out.data(), answer->second);
        return Output(plan.bytesReturned, out, request.outputLength());
      }
    }
    if (plan.direction == TransferDirection::Out) {
      if (plan.data == DataPlace::LocalCell) StoreLe32(data.data(), plan.value);
      if (plan.data == DataPlace::SystemBufferAtData) {
        std::memcpy(data.data(), input.data() + MEMORY_DATA_OFFSET, data.size());
      }
    }
    const kd5510::usb_device::UsbResult result = removal_.Control(setup, data.data());
    if (result.status == kd5510::usb_device::UsbStatus::DeviceGone) return Status(STATUS_DEVICE_NOT_CONNECTED);
    if (result.status != kd5510::usb_device::UsbStatus::Done) return Status(STATUS_UNSUCCESSFUL);
    if (plan.direction == TransferDirection::Out) return Status(STATUS_SUCCESS);
    return Output(plan.bytesReturned, data, request.outputLength());
  }

  static EndpointReply Status(NTSTATUS status) {
    return EndpointReply{ReplyBytes(static_cast<uint32_t>(status), 0)};
  }
  static EndpointReply Output(uint32_t information, const std::vector<uint8_t>& data,
                              uint32_t outputLength) {
    const size_t sent = std::min<size_t>({information, outputLength, data.size()});
    return EndpointReply{ReplyBytes(STATUS_SUCCESS, information, {data.begin(), data.begin() + sent})};
  }

  sim::Kd5510Chip chip_;
  test_support::UnplugAtRequest removal_;
  std::string path_;
  std::mutex mutex_;
  std::function<void(const EndpointRequest&)> hook_;
  std::map<uint16_t, uint32_t> registerAnswers_;
  std::optional<uint32_t> failCode_;
  size_t failAfter_ = 0;
  size_t seenOfFailCode_ = 0;
  std::unique_ptr<EndpointServer> server_;  // last: it stops before the chip goes
};

}  // namespace kd5510::testing
