/*
 * Plays the far end of a cable: it publishes a new offer when its settings change, passes outgoing
 * frames to the cable and queues incoming ones for a waiting test. mu_ guards the connection, the
 * options and the queue. Detach and Transmit are called with mu_ released, while Publish and Link
 * run under it.
 */
#include "sim/link_partner.h"

#include <utility>

#include "sim/checksum.h"

namespace kd5510::sim {

LinkPartner::LinkPartner(LinkPartnerOptions options) : options_(options) {}

LinkPartner::~LinkPartner() { Disconnect(); }

void LinkPartner::Connect(std::shared_ptr<Cable> cable, int end) {
  // Has to run before mu_ is taken below, because Disconnect locks the same non-recursive mutex.
  Disconnect();
  cable->Attach(end, this);
  std::lock_guard<std::mutex> lock(mu_);
  cable_ = std::move(cable);
  end_ = end;
  restartAt_ = Clock::now();
  PublishLocked();
}

void LinkPartner::Disconnect() {
  std::shared_ptr<Cable> cable;
  int end = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    cable = std::move(cable_);
    cable_.reset();
    end = end_;
  }
  // Outside the lock: Detach waits for deliveries, which take it.
  if (cable) cable->Detach(end);
}

void LinkPartner::SetPresent(bool present) {
  std::lock_guard<std::mutex> lock(mu_);
  present_ = present;
  restartAt_ = Clock::now();
  PublishLocked();
}

void LinkPartner::SetAdvertisement(uint16_t advertisement) {
  std::lock_guard<std::mutex> lock(mu_);
  options_.advertisement = advertisement;
  restartAt_ = Clock::now();
  PublishLocked();
}

void LinkPartner::PublishLocked() {
  if (!cable_) return;
  LinkOffer offer;
  offer.present = present_;
  offer.autoneg = options_.autoneg;
  offer.advertisement = options_.advertisement;
  offer.forced100 = options_.forced100;
  offer.forcedFull = options_.forcedFull;
  offer.readyAt = restartAt_;
  cable_->Publish(end_, offer);
}

bool LinkPartner::Send(std::vector<uint8_t> frame) {
  FinishWireFrame(frame);
  return SendRaw(std::move(frame));
}

bool LinkPartner::SendRaw(std::vector<uint8_t> wireFrame) {
  std::shared_ptr<Cable> cable;
  int end = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    cable = cable_;
    end = end_;
  }
  // The local shared_ptr keeps the cable alive during Transmit even if another thread disconnects
  // meanwhile.
  return cable && cable->Transmit(end, std::move(wireFrame));
}

std::vector<std::vector<uint8_t>> LinkPartner::TakeReceived() {
  std::lock_guard<std::mutex> lock(mu_);
  return std::exchange(received_, {});
}

bool LinkPartner::WaitReceived(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  // Frames already queued count, so this can return at once; TakeReceived starts the count again
  // from zero.
  return receivedCv_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
}

LinkState LinkPartner::Link() const {
  std::lock_guard<std::mutex> lock(mu_);
  if (!cable_) return LinkState{};
  return cable_->Link(end_, Clock::now());
}

void LinkPartner::Deliver(std::vector<uint8_t> frame) {
  std::lock_guard<std::mutex> lock(mu_);
  // Without recording nothing is queued, so WaitReceived for one or more frames can only time out.
  if (!options_.record) return;
  received_.push_back(std::move(frame));
  receivedCv_.notify_all();
}

}  // namespace kd5510::sim
