/*
 * Carries Ethernet frames between a tap interface and a simulated cable. Plug joins the cable and
 * starts a thread whose Run loop polls the tap, forwards frames through ReadFrames and has Watch
 * reconcile interface state and link every 200 ms. The opposite direction bypasses that loop:
 * Deliver writes straight to the tap. The destructor stops the thread, leaves the cable and closes
 * the eventfd before the tap member is destroyed.
 */
#include "host/netif/wire_port.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "host/log/host_log.h"
#include "platform/tap/frame_headers.h"
#include "platform/tap/link_flags.h"
#include "sim/checksum.h"

namespace kd5510::host {

namespace {

constexpr int kWatchPeriodMs = 200;
constexpr size_t kFcsSize = 4;
constexpr size_t kReadBuffer = 65536;

}  // namespace

std::unique_ptr<WirePort> WirePort::Create(unsigned chip, const std::string& name,
                                           std::string* error) {
  tap::TapOptions options;
  options.name = name;
  std::unique_ptr<tap::TapDevice> tap = tap::TapDevice::Create(options, error);
  if (tap == nullptr) return nullptr;
  std::unique_ptr<WirePort> port(new WirePort(chip, std::move(tap)));
  if (port->wake_ < 0) {
    *error = std::string("eventfd: ") + strerror(errno);
    return nullptr;
  }
  return port;
}

WirePort::WirePort(unsigned chip, std::unique_ptr<tap::TapDevice> tap)
    : chip_(chip), tap_(std::move(tap)), wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WirePort::~WirePort() {
  stopping_ = true;
  // Wakes a poll that could otherwise sleep for up to about 200 ms; stopping_ is set first so that
  // the woken thread sees it.
  if (wake_ >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(wake_, &one, sizeof one);
  }
  if (thread_.joinable()) thread_.join();
  // Off the cable before the interface goes: a delivery may be under way.
  Disconnect();
  if (wake_ >= 0) close(wake_);
  const WireCounters c = Counters();
  ChipLog(chip_,
          "wire %s removed; frames to the cable %llu, from it %llu; dropped: too long %llu, "
          "no link %llu, broken %llu",
          tap_->Name().c_str(), static_cast<unsigned long long>(c.framesToCable),
          static_cast<unsigned long long>(c.framesFromCable),
          static_cast<unsigned long long>(c.framesTooLong),
          static_cast<unsigned long long>(c.framesNotSent),
          static_cast<unsigned long long>(c.framesBroken));
}

void WirePort::Plug(std::shared_ptr<sim::Cable> cable, int end) {
  Connect(std::move(cable), end);
  // No link until the interface is up.
  SetPresent(false);
  thread_ = std::thread([this] { Run(); });
  ChipLog(chip_, "wire %s: the far end of the cable", tap_->Name().c_str());
}

WireCounters WirePort::Counters() const {
  WireCounters counters;
  counters.framesToCable = framesToCable_;
  counters.framesNotSent = framesNotSent_;
  counters.framesTooLong = framesTooLong_;
  counters.framesFromCable = framesFromCable_;
  counters.framesBroken = framesBroken_;
  return counters;
}

void WirePort::Deliver(std::vector<uint8_t> frame) {
  // The size test comes first so that the subtraction below cannot wrap; a valid 64-byte frame
  // reaches the interface as 60 bytes. A failed tap write also counts as broken.
  if (frame.size() < kFcsSize || !sim::FcsValid(frame)) {
    ++framesBroken_;
    return;
  }
  iovec part{frame.data(), frame.size() - kFcsSize};
  if (tap_->Write(&part, 1) < 0) {
    ++framesBroken_;
    return;
  }
  ++framesFromCable_;
}

void WirePort::Watch() {
  tap::LinkFlags flags;
  std::string error;
  const tap::NetNamespace where = tap_->Namespace();
  // A failed query leaves up_ as it was, and up_ starts false to match the SetPresent(false) in
  // Plug.
  if (linkQuery_.Read(where, tap_->CurrentName(), &flags, &error) && flags.up != up_) {
    up_ = flags.up;
    SetPresent(up_);
    ChipLog(chip_, "wire %s %s", tap_->Name().c_str(), up_ ? "up: offering a link" : "down: no link");
  }
  const bool linked = Link().up;
  // carrier_ follows only a successful SetCarrier, so a failed one is tried again at the next
  // watch.
  if (linked != carrier_ && tap_->SetCarrier(linked, &error)) carrier_ = linked;
}

void WirePort::Run() {
  std::vector<uint8_t> buffer(kReadBuffer);
  auto nextWatch = std::chrono::steady_clock::now();
  while (!stopping_) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= nextWatch) {
      Watch();
      nextWatch = now + std::chrono::milliseconds(kWatchPeriodMs);
    }
    pollfd waits[2] = {{tap_->Fd(), static_cast<short>(readFailed_ ? 0 : POLLIN), 0},
                       {wake_, POLLIN, 0}};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(nextWatch - std::chrono::steady_clock::now());
    // The cast drops fractions of a millisecond: 0.4 ms left would give a zero timeout and a busy
    // loop until the watch is due, so 1 is added. An overdue watch is clamped to 0, as a negative
    // timeout would block without limit.
    const int ready = poll(waits, 2, static_cast<int>(std::max<int64_t>(left.count(), 0)) + 1);
    // The eventfd is written only by the destructor, after stopping_ is set, so it needs no
    // draining: the loop condition ends the thread.
    if (ready <= 0 || (waits[1].revents & POLLIN)) continue;
    if (waits[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
      ChipError(chip_, "wire %s: the kernel closed it; its traffic stops", tap_->Name().c_str());
      readFailed_ = true;
      continue;
    }
    if (waits[0].revents & POLLIN) ReadFrames(buffer);
  }
}

void WirePort::ReadFrames(std::vector<uint8_t>& buffer) {
  for (;;) {
    iovec part{buffer.data(), buffer.size()};
    const ssize_t got = tap_->Read(&part, 1);
    if (got < 0) {
      if (errno != EAGAIN && errno != EINTR) {
        ChipError(chip_, "wire %s: read: %s; its traffic stops", tap_->Name().c_str(),
                  strerror(errno));
        readFailed_ = true;
      }
      return;
    }
    const size_t length = static_cast<size_t>(got);
    // The read buffer is larger than this limit, so an overlong frame shows its excess length here
    // instead of being cut to fit.
    if (length > tap::kMaxEthernetFrame) {
      ++framesTooLong_;
      continue;
    }
    if (length == 0) continue;
    if (Send(std::vector<uint8_t>(buffer.begin(), buffer.begin() + static_cast<long>(length)))) {
      ++framesToCable_;
    } else {
      ++framesNotSent_;
    }
  }
}

}  // namespace kd5510::host
