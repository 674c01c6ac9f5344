// Bulk-in completions race cancels, arriving frames, resubmissions from the
// completion itself, and surprise removal. Every read completes exactly once
// and no frame is lost or handed out twice.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "tests/sim/chip_test_access.h"
#include "tests/support/process/wait_for.h"

namespace sim_test {
namespace {

constexpr uint8_t kMac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

// Builds an 18-byte frame: destination kMac, a fixed source, type 0x88B5, then n in little-endian
// order at offset 14. Frame 258 ends in 02 01 00 00, and FrameNumbers reads the number back from
// the same place.
std::vector<uint8_t> NumberedFrame(uint32_t n) {
  std::vector<uint8_t> f = {kMac[0], kMac[1], kMac[2], kMac[3], kMac[4], kMac[5], 0x02, 0, 0, 0, 0, 0x99, 0x88, 0xB5};
  f.resize(18);
  kd5510::StoreLe32(&f[14], n);
  return f;
}

// The sequence numbers of the frames in a completed bulk-in transfer.
std::vector<uint32_t> FrameNumbers(const std::vector<uint8_t>& buffer, uint32_t used) {
  std::vector<uint32_t> numbers;
  size_t pos = 0;
  // A record is a 24-byte header, whose first two bytes hold the frame length in their low 11
  // bits, then the frame, padded to a multiple of 8. For a length of 60 the next record starts at
  // (0 + 24 + 60 + 7) & ~7 = 88.
  while (pos + 24 <= used) {
    const size_t length = (buffer[pos] | (buffer[pos + 1] << 8)) & 0x7FF;
    // A frame under 18 bytes has no room for the number, and one reaching past `used` would be
    // read from bytes the transfer did not fill.
    if (length < 18 || pos + 24 + length > used) {
      ADD_FAILURE() << "bad record at " << pos;
      break;
    }
    numbers.push_back(kd5510::LoadLe32(&buffer[pos + 24 + 14]));
    pos = (pos + 24 + length + 7) & ~size_t{7};
  }
  return numbers;
}

kd5510::sim::ChipOptions RoomyFifo() {
  kd5510::sim::ChipOptions options;
  options.receiveFifoLimit = 4u << 20;  // nothing may be dropped for lack of room
  return options;
}

// Spins: the race wants the waiter on a CPU the moment the slot moves.
bool SpinUntil(auto ready) { return kd5510::testing::WaitFor(ready, std::chrono::seconds(20), {}); }

// The completion writes `result` first and raises `calls` last, so a thread that has seen `calls`
// at 1 or more may read `result` and `buffer` without a lock.
struct Slot {
  std::vector<uint8_t> buffer = std::vector<uint8_t>(4096);
  std::atomic<int> calls{0};
  UsbResult result{UsbStatus::Done, 0};
};

TEST(InTransferRaceTest, CancelRacingAnArrivingFrameCompletesOnceAndLosesNothing) {
  constexpr uint32_t kRounds = 1500;
  std::vector<std::unique_ptr<Slot>> slots;  // outlive the chip
  Kd5510Chip chip(RoomyFifo());
  BringUp(chip, kMac);
  auto partner = kd5510::sim::ConnectPartner(chip, {.record = false});

  std::vector<uint32_t> delivered;
  uint32_t cancels_won = 0;
  for (uint32_t i = 0; i < kRounds; ++i) {
    slots.push_back(std::make_unique<Slot>());
    // The completion keeps this raw pointer. Each Slot has its own allocation, so its address
    // holds while `slots` grows.
    Slot* slot = slots.back().get();
    const uint64_t id = chip.SubmitIn(0x81, slot->buffer.data(), 4096, [slot](UsbResult r) {
      slot->result = r;
      slot->calls.fetch_add(1);
    });
    // The sender is started first and held at this gate, so that Send and CancelIn run as close
    // together as possible.
    std::atomic<bool> go{false};
    std::thread sender([&] {
      while (!go.load()) {
      }
      EXPECT_TRUE(partner->Send(NumberedFrame(i)));
    });
    go.store(true);
    const bool cancelled = chip.CancelIn(id);
    // Joining before the next round puts frame i on the wire ahead of frame i + 1; the order check
    // at the end depends on it.
    sender.join();
    ASSERT_TRUE(SpinUntil([&] { return slot->calls.load() >= 1; })) << "round " << i;
    // What CancelIn returned must agree with the status the completion saw. A read that was not
    // cancelled may also carry frames left behind by earlier cancelled rounds.
    if (cancelled) {
      ++cancels_won;
      EXPECT_EQ(slot->result.status, UsbStatus::Cancelled);
    } else {
      ASSERT_EQ(slot->result.status, UsbStatus::Done);
      for (uint32_t n : FrameNumbers(slot->buffer, slot->result.length)) delivered.push_back(n);
    }
  }
  // Frames that met a cancelled read wait in the chip for the next one.
  while (delivered.size() < kRounds) {
    PendingRead read(16384);
    read.Submit(chip);
    const UsbResult r = read.Wait();
    ASSERT_EQ(r.status, UsbStatus::Done);
    for (uint32_t n : FrameNumbers(read.buffer, r.length)) delivered.push_back(n);
  }
  // The loop above ends at kRounds or more, so a frame handed out twice shows up here as a
  // surplus.
  ASSERT_EQ(delivered.size(), kRounds);
  for (uint32_t i = 0; i < kRounds; ++i) ASSERT_EQ(delivered[i], i) << "frames keep their order, once each";
  for (const auto& slot : slots) EXPECT_EQ(slot->calls.load(), 1);
  RecordProperty("cancels_won", static_cast<int>(cancels_won));
}

TEST(InTransferRaceTest, CompletionsThatResubmitRaceCancelsAndSenders) {
  constexpr int kReaders = 4;
  constexpr uint32_t kFrames = 4000;
  Kd5510Chip chip(RoomyFifo());
  BringUp(chip, kMac);
  auto partner = kd5510::sim::ConnectPartner(chip, {.record = false});

  std::mutex mu;
  std::map<uint64_t, int> completions;  // id -> times completed
  std::vector<uint32_t> delivered;
  std::atomic<bool> stop{false};
  std::atomic<int> outstanding{0};
  struct Reader {
    std::vector<uint8_t> buffer = std::vector<uint8_t>(8192);
    std::atomic<uint64_t> id{0};
  };
  Reader readers[kReaders];

  // Submits reader k; its completion submits it again, as a host controller
  // that keeps its transfers queued does, from the completion path itself.
  std::function<void(int)> submit = [&](int k) {
    // Counted before the submission, and a resubmitting completion counts the new read before it
    // drops its own: 1, 2, 1. The count therefore reaches zero only when no reader has a read
    // left.
    outstanding.fetch_add(1);
    std::lock_guard<std::mutex> lock(mu);  // the id is recorded before any completion can count it
    const uint64_t id = chip.SubmitIn(0x81, readers[k].buffer.data(), 8192, [&, k](UsbResult r) {
      {
        std::lock_guard<std::mutex> inner(mu);
        ++completions[readers[k].id.load()];
        if (r.status == UsbStatus::Done) {
          for (uint32_t n : FrameNumbers(readers[k].buffer, r.length)) delivered.push_back(n);
        }
      }
      // Runs after the inner lock is released, because submit takes `mu` again and std::mutex is
      // not recursive.
      if (!stop.load()) submit(k);
      // The completion's last use of the test's locals. They are destroyed before the chip, so the
      // test waits for zero before it returns.
      outstanding.fetch_sub(1);
    });
    readers[k].id.store(id);
    // Starting at 0 makes a transfer that never completes fail the count check at the end, just as
    // one completed twice does.
    completions.emplace(id, 0);
  };
  for (int k = 0; k < kReaders; ++k) submit(k);

  std::thread sender([&] {
    for (uint32_t n = 0; n < kFrames; ++n) EXPECT_TRUE(partner->Send(NumberedFrame(n)));
  });
  std::thread canceller([&] {
    // Each reader is aimed at 5000 times. The id may already have completed by the time the cancel
    // arrives, which is part of the race, so the result is ignored.
    for (int round = 0; round < 20000; ++round) chip.CancelIn(readers[round % kReaders].id.load());
  });
  sender.join();
  canceller.join();

  ASSERT_TRUE(SpinUntil([&] {
    std::lock_guard<std::mutex> lock(mu);
    return delivered.size() == kFrames;
  })) << "frames still in the chip: the readers stopped reading";
  stop.store(true);
  ASSERT_TRUE(SpinUntil([&] {
    // Cancels are repeated because a completion that read `stop` just before it was set still
    // submits once more, under a new id.
    for (int k = 0; k < kReaders; ++k) chip.CancelIn(readers[k].id.load());
    return outstanding.load() == 0;
  }));

  std::lock_guard<std::mutex> lock(mu);
  for (const auto& [id, count] : completions) EXPECT_EQ(count, 1) << "transfer " << id;
  for (uint32_t n = 0; n < kFrames; ++n) ASSERT_EQ(delivered[n], n);
  EXPECT_EQ(chip.Stats().framesDelivered, kFrames);
}

TEST(InTransferRaceTest, SurpriseRemovalRacingCancelCompletesOnce) {
  std::vector<std::unique_ptr<Slot>> slots;
  Kd5510Chip chip;
  for (int round = 0; round < 500; ++round) {
    BringUp(chip, kMac);
    slots.push_back(std::make_unique<Slot>());
    Slot* slot = slots.back().get();
    const uint64_t id = chip.SubmitIn(0x81, slot->buffer.data(), 4096, [slot](UsbResult r) {
      slot->result = r;
      slot->calls.fetch_add(1);
    });
    std::thread unplug([&] { chip.Unplug(); });
    const bool cancelled = chip.CancelIn(id);
    unplug.join();
    ASSERT_TRUE(SpinUntil([&] { return slot->calls.load() >= 1; }));
    // No partner is connected, so no frame can complete the read: either the cancel or the removal
    // ends it, and CancelIn's answer tells which.
    EXPECT_EQ(slot->result.status, cancelled ? UsbStatus::Cancelled : UsbStatus::DeviceGone);
  }
  for (const auto& slot : slots) EXPECT_EQ(slot->calls.load(), 1);
}

}  // namespace
}  // namespace sim_test
