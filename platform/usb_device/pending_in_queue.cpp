/*
 * Keeps waiting transfers in a vector in the order they were pushed, so a search from the front
 * meets the oldest first. Taking a transfer out moves its completion to the caller, who then has
 * to run it.
 */
#include "platform/usb_device/pending_in_queue.h"

#include <algorithm>
#include <utility>

namespace kd5510::usb_device {

PendingIn PendingInQueue::Make(uint8_t endpoint, uint8_t* buffer, uint32_t length,
                               InCompletion completion) {
  return PendingIn{++last_id_, endpoint, buffer, length, std::move(completion)};
}

void PendingInQueue::Push(PendingIn transfer) { pending_.push_back(std::move(transfer)); }

std::optional<PendingIn> PendingInQueue::Take(uint64_t id) {
  auto it = std::find_if(pending_.begin(), pending_.end(),
                         [id](const PendingIn& p) { return p.id == id; });
  if (it == pending_.end()) return std::nullopt;
  // The element is moved out before erase destroys it; erase keeps the order of the others.
  PendingIn taken = std::move(*it);
  pending_.erase(it);
  return taken;
}

std::optional<PendingIn> PendingInQueue::TakeOldest(uint8_t endpoint) {
  auto it = std::find_if(pending_.begin(), pending_.end(),
                         [endpoint](const PendingIn& p) { return p.endpoint == endpoint; });
  if (it == pending_.end()) return std::nullopt;
  PendingIn taken = std::move(*it);
  pending_.erase(it);
  return taken;
}

// Only the list is emptied; last_id_ runs on, so an old id cannot match a later transfer.
std::vector<PendingIn> PendingInQueue::TakeAll() { return std::exchange(pending_, {}); }

bool PendingInQueue::Waiting(uint8_t endpoint) const {
  return std::any_of(pending_.begin(), pending_.end(),
                     [endpoint](const PendingIn& p) { return p.endpoint == endpoint; });
}

}  // namespace kd5510::usb_device
