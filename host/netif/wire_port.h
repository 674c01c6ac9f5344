// The far end of a chip's cable as a Linux network interface (`--wire`):
// frames the kernel sends out of the interface go onto the cable, padded
// and with their check sequence as a NIC puts them on the wire; frames the
// chip sends arrive on the interface without theirs. The port offers a
// link while the interface is up, and the interface has carrier while the
// link is up. As a link partner it can also put raw bytes on the cable
// (SendRaw), broken frames included.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/tap/link_flags.h"
#include "platform/tap/tap_device.h"
#include "sim/link_partner.h"

namespace kd5510::host {

struct WireCounters {
  uint64_t framesToCable = 0;     // read from the interface, put on the cable
  uint64_t framesNotSent = 0;     // read while there was no link: lost, as on a wire
  uint64_t framesTooLong = 0;     // read, longer than an Ethernet frame: dropped
  uint64_t framesFromCable = 0;   // from the chip, written to the interface
  uint64_t framesBroken = 0;      // from the chip with a bad check sequence: dropped
};

class WirePort : public sim::LinkPartner {
 public:
  // Makes the interface. Null with `error` set when it cannot be made.
  static std::unique_ptr<WirePort> Create(unsigned chip, const std::string& name,
                                          std::string* error);
  // Stops, leaves the cable and removes the interface.
  ~WirePort() override;

  // Joins the cable at `end` and starts passing frames.
  void Plug(std::shared_ptr<sim::Cable> cable, int end);

  const std::string& InterfaceName() const { return tap_->Name(); }
  WireCounters Counters() const;

  void Deliver(std::vector<uint8_t> frame) override;

 private:
  WirePort(unsigned chip, std::unique_ptr<tap::TapDevice> tap);
  void Run();
  void Watch();
  void ReadFrames(std::vector<uint8_t>& buffer);

  const unsigned chip_;
  std::unique_ptr<tap::TapDevice> tap_;
  int wake_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  tap::LinkQuery linkQuery_;  // the thread's
  bool up_ = false;
  bool carrier_ = false;
  bool readFailed_ = false;

  std::atomic<uint64_t> framesToCable_{0};
  std::atomic<uint64_t> framesNotSent_{0};
  std::atomic<uint64_t> framesTooLong_{0};
  std::atomic<uint64_t> framesFromCable_{0};
  std::atomic<uint64_t> framesBroken_{0};
};

}  // namespace kd5510::host
