// A control endpoint served by the test in place of an adapter: it answers
// the MAC reads and the efuse requests from a small model, and can refuse a
// kind of request or fail the n-th efuse write, to show what the tool does
// then. Every request is kept for the test to look at.
#pragma once

#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/chip_access.h"
#include "common/control_codes.h"
#include "common/device_names.h"
#include "common/ntstatus.h"
#include "tests/support/endpoint/endpoint_server.h"

namespace kd5510::testing {

class FakeAdapter {
 public:
  // Serves <dir>/KDUSBNETnn for `slot`; the MAC registers read back as the
  // given output bytes.
  FakeAdapter(const std::string& dir, unsigned slot, std::array<uint8_t, 4> macLow = {},
              std::array<uint8_t, 4> macHigh = {})
      : macLow_(macLow), macHigh_(macHigh) {
    efuse_.fill(0xFF);
    server_ = std::make_unique<EndpointServer>(dir + "/" + DeviceBaseName(slot),
                                               [this](const EndpointRequest& r) { return Answer(r); });
  }

  static constexpr uint32_t ANY_ADDRESS = 0xFFFFFFFF;

  // Requests of `code` (at `address` only, when given) fail.
  void Refuse(uint32_t code, uint32_t address = ANY_ADDRESS) {
    std::lock_guard lock(mutex_);
    refusedCode_ = code;
    refusedAddress_ = address;
  }
  void SetMac(std::array<uint8_t, 4> macLow, std::array<uint8_t, 4> macHigh) {
    std::lock_guard lock(mutex_);
    macLow_ = macLow;
    macHigh_ = macHigh;
  }
  // The n-th efuse write (from 1) fails and changes nothing.
  void FailEfuseWrite(int n) {
    std::lock_guard lock(mutex_);
    failWrite_ = n;
  }

  std::vector<EndpointRequest> Requests() { return server_->Requests(); }
  std::array<uint8_t, EFUSE_AREA_SIZE> Efuse() {
    std::lock_guard lock(mutex_);
    return efuse_;
  }

 private:
  EndpointReply Answer(const EndpointRequest& request) {
    std::lock_guard lock(mutex_);
    const uint32_t code = request.code();
    const std::vector<uint8_t> input = request.input();
    if (input.size() < 4) return EndpointReply{ReplyBytes(STATUS_INVALID_PARAMETER, 0)};
    const uint32_t address = LoadLe32(input.data());
    if (code == refusedCode_ && (refusedAddress_ == ANY_ADDRESS || refusedAddress_ == address)) {
      return EndpointReply{ReplyBytes(STATUS_UNSUCCESSFUL, 0)};
    }
    if (code == IOCTL_READ_VENDOR_REG) {
      if (address == VENDOR_MAC_LOW) return Output(macLow_);
      if (address == VENDOR_MAC_HIGH) return Output(macHigh_);
    }
    const size_t at = static_cast<size_t>(address) * EFUSE_BYTES_PER_WORD;
    if (at + 4 <= efuse_.size() && code == IOCTL_READ_EFUSE) {
      std::array<uint8_t, 4> out;
      std::memcpy(out.data(), efuse_.data() + at, 4);
      return Output(out);
    }
    if (at + 4 <= efuse_.size() && code == IOCTL_WRITE_EFUSE && input.size() == 8) {
      if (++writes_ == failWrite_) return EndpointReply{ReplyBytes(STATUS_UNSUCCESSFUL, 0)};
      for (size_t i = 0; i < 4; ++i) efuse_[at + i] &= input[4 + i];
      return EndpointReply{ReplyBytes(STATUS_SUCCESS, 0)};
    }
    return EndpointReply{ReplyBytes(STATUS_INVALID_DEVICE_REQUEST, 0)};
  }

  static EndpointReply Output(const std::array<uint8_t, 4>& bytes) {
    return EndpointReply{ReplyBytes(STATUS_SUCCESS, 4, {bytes.begin(), bytes.end()})};
  }

  std::mutex mutex_;
  std::array<uint8_t, 4> macLow_;
  std::array<uint8_t, 4> macHigh_;
  std::array<uint8_t, EFUSE_AREA_SIZE> efuse_{};
  uint32_t refusedCode_ = 0;
  uint32_t refusedAddress_ = ANY_ADDRESS;
  int failWrite_ = 0;
  int writes_ = 0;
  std::unique_ptr<EndpointServer> server_;  // last: it stops before the model goes
};

}  // namespace kd5510::testing
