#include "sim/link_partner.h"

#include <utility>

#include "sim/checksum.h"

namespace sim {

LinkPartner::LinkPartner(LinkPartnerOptions options) : options_(options) {}

LinkPartner::~LinkPartner() { Disconnect(); }

void LinkPartner::Connect(std::shared_ptr<Cable> cable, int end) {
  Disconnect();
  cable->Attach(end, this);
  std::lock_guard<std::mutex> lock(mu_);
  cable_ = std::move(cable);
  end_ = end;
  restart_at_ = Clock::now();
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
  restart_at_ = Clock::now();
  PublishLocked();
}

void LinkPartner::SetAdvertisement(uint16_t advertisement) {
  std::lock_guard<std::mutex> lock(mu_);
  options_.advertisement = advertisement;
  restart_at_ = Clock::now();
  PublishLocked();
}

void LinkPartner::PublishLocked() {
  if (!cable_) return;
  LinkOffer offer;
  offer.present = present_;
  offer.autoneg = options_.autoneg;
  offer.advertisement = options_.advertisement;
  offer.forced_100 = options_.forced_100;
  offer.forced_full = options_.forced_full;
  offer.ready_at = restart_at_;
  cable_->Publish(end_, offer);
}

bool LinkPartner::Send(std::vector<uint8_t> frame) {
  FinishWireFrame(frame);
  return SendRaw(std::move(frame));
}

bool LinkPartner::SendRaw(std::vector<uint8_t> wire_frame) {
  std::shared_ptr<Cable> cable;
  int end = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    cable = cable_;
    end = end_;
  }
  return cable && cable->Transmit(end, std::move(wire_frame));
}

std::vector<std::vector<uint8_t>> LinkPartner::TakeReceived() {
  std::lock_guard<std::mutex> lock(mu_);
  return std::exchange(received_, {});
}

bool LinkPartner::WaitReceived(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  return received_cv_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
}

LinkState LinkPartner::Link() const {
  std::lock_guard<std::mutex> lock(mu_);
  if (!cable_) return LinkState{};
  return cable_->Link(end_, Clock::now());
}

void LinkPartner::Deliver(std::vector<uint8_t> frame) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!options_.record) return;
  received_.push_back(std::move(frame));
  received_cv_.notify_all();
}

}  // namespace sim
