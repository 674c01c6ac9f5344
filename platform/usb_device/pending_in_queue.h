// The IN transfers a device holds until it has data for them, in the order
// they were submitted. It gives out the ids that SubmitIn returns and finds
// a transfer again by id (a cancel), by endpoint (data arrived) or all at
// once (the device left the bus). Not thread-safe: the device that owns it
// calls it under its own lock, and runs the completions it takes out
// without that lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/usb_device/usb_device.h"

namespace kd5510::usb_device {

struct PendingIn {
  uint64_t id = 0;
  uint8_t endpoint = 0;
  uint8_t* buffer = nullptr;
  uint32_t length = 0;
  InCompletion completion;
};

class PendingInQueue {
 public:
  // A transfer with a fresh id (ids start at 1), not yet queued: the device
  // either queues it with Push or completes it at once.
  PendingIn Make(uint8_t endpoint, uint8_t* buffer, uint32_t length, InCompletion completion);
  void Push(PendingIn transfer);

  // The transfer `id`, taken out; none when it has completed already.
  std::optional<PendingIn> Take(uint64_t id);
  // The oldest transfer waiting on `endpoint`, taken out.
  std::optional<PendingIn> TakeOldest(uint8_t endpoint);
  // Every transfer, oldest first, taken out.
  std::vector<PendingIn> TakeAll();

  bool Waiting(uint8_t endpoint) const;
  size_t Size() const { return pending_.size(); }

 private:
  std::vector<PendingIn> pending_;  // oldest first
  uint64_t last_id_ = 0;
};

}  // namespace kd5510::usb_device
