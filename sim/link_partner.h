// The far end of a cable when it is not another chip: a switch port or a
// host that negotiates the link, and either drops what it receives (idle)
// or keeps it for a test to collect and sends what the test injects.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "sim/cable.h"

namespace kd5510::sim {

struct LinkPartnerOptions {
  bool autoneg = true;
  uint16_t advertisement = ADV_ALL_10_100;
  bool forced100 = false;  // when not negotiating
  bool forcedFull = false;
  bool record = false;  // keep received frames for a test; false: an idle partner
};

class LinkPartner : public LinkPort {
 public:
  explicit LinkPartner(LinkPartnerOptions options = {});
  ~LinkPartner() override;
  LinkPartner(const LinkPartner&) = delete;
  LinkPartner& operator=(const LinkPartner&) = delete;

  void Connect(std::shared_ptr<Cable> cable, int end);
  void Disconnect();

  // Switches the partner on or off, or changes what it advertises; either
  // restarts negotiation.
  void SetPresent(bool present);
  void SetAdvertisement(uint16_t advertisement);

  // Sends a frame given without its check sequence: padded to 60 bytes and
  // with a correct check sequence. False when there is no link.
  bool Send(std::vector<uint8_t> frame);
  // Sends bytes exactly as given, check sequence included (or broken).
  bool SendRaw(std::vector<uint8_t> wireFrame);

  // The frames received so far, as on the wire, and forgets them.
  std::vector<std::vector<uint8_t>> TakeReceived();
  // Waits until at least `count` frames are held; false on time-out.
  bool WaitReceived(size_t count, std::chrono::milliseconds timeout);

  LinkState Link() const;

  void Deliver(std::vector<uint8_t> frame) override;

 private:
  void PublishLocked();

  LinkPartnerOptions options_;
  mutable std::mutex mu_;
  std::condition_variable receivedCv_;
  std::shared_ptr<Cable> cable_;
  int end_ = 0;
  bool present_ = true;
  Clock::time_point restartAt_{};
  std::vector<std::vector<uint8_t>> received_;
};

}  // namespace kd5510::sim
