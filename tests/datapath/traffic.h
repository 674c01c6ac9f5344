// Frame traffic between two cabled stations for the end-to-end tests:
// frames of random length (60 to 1514 bytes) and random bytes, addressed
// from one adapter to the other, sent through the protocol side.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "driver/framing/framing_constants.h"
#include "platform/ndis/protocol_binding.h"
#include "tests/datapath/datapath_bench.h"
#include "tests/datapath/protocol_packets.h"

namespace datapath_test {

class TrafficSource {
 public:
  // Both adapters must be running; their addresses are taken now.
  TrafficSource(Station& from, Station& to, ProtocolPackets& packets, uint32_t seed)
      : handle_(from.Handle()), packets_(packets), random_(seed) {
    std::copy(std::begin(to.Context()->CurrentAddress), std::end(to.Context()->CurrentAddress),
              addresses_);
    std::copy(std::begin(from.Context()->CurrentAddress), std::end(from.Context()->CurrentAddress),
              addresses_ + 6);
  }

  std::vector<uint8_t> NextFrame() {
    std::uniform_int_distribution<size_t> length(60, kd5510::SEND_MAX_FRAME_LENGTH);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<uint8_t> frame(length(random_));
    for (uint8_t& b : frame) b = static_cast<uint8_t>(byte(random_));
    std::copy(std::begin(addresses_), std::end(addresses_), frame.begin());
    // A type neither the send checksum flags nor the receive VLAN rule look
    // at, so the chip and the driver carry the bytes as they are.
    frame[12] = 0x88;
    frame[13] = 0xB5;
    return frame;
  }

  // Sends the frames in one NdisSendPackets call. Each packet is freed at
  // its completion by the hook the test gives the sending binding.
  void Send(const std::vector<std::vector<uint8_t>>& frames) {
    std::vector<PNDIS_PACKET> sent;
    for (const auto& frame : frames) {
      PNDIS_PACKET packet = packets_.Make(frame);
      if (packet != nullptr) sent.push_back(packet);
    }
    if (!sent.empty()) NdisSendPackets(handle_, sent.data(), static_cast<UINT>(sent.size()));
  }

 private:
  NDIS_HANDLE handle_;
  uint8_t addresses_[12];  // destination, then source
  ProtocolPackets& packets_;
  std::mt19937 random_;
};

}  // namespace datapath_test
