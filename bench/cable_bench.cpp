// A cabled pair inside one host: two adapters wired to each other, frames
// sent by a protocol on one and received by a protocol on the other, one
// way and both ways at once, against the 100 Mbit/s line rate, with the
// process's CPU time per frame.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/adapter_rig.h"
#include "bench/alloc_counter.h"
#include "bench/bench_options.h"
#include "bench/figures.h"
#include "platform/ndis/packets.h"
#include "platform/ndis/pools.h"

namespace kd5510::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kWarmUp = std::chrono::milliseconds(200);
constexpr auto kMeasure = std::chrono::milliseconds(1500);
constexpr UINT kPackets = 512;
// A window of frames lasts milliseconds at line rate: a sender that finds
// it full looks again this much later.
constexpr auto kPause = std::chrono::microseconds(50);
constexpr auto kGiveUp = std::chrono::milliseconds(20);
// Bytes a sender may have on their way unreceived: less than the receiving
// chip's 64 KiB buffer, so frames are paced by the receiver, not dropped.
constexpr size_t kWindowBytes = 48 * 1024;

// Line rate at 100 Mbit/s: each frame takes its bytes, its check sequence,
// the preamble (8) and the gap (12) on the wire, and at least 64 + 20.
double LineRate(size_t frameSize) {
  const size_t wire = std::max<size_t>(frameSize + 4, 64) + 20;
  return 100e6 / 8.0 / static_cast<double>(wire);
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// One direction's sender: its frames, the packets describing them, and the
// packets back from their send completions.
class Sender {
 public:
  Sender(AdapterRig& rig, unsigned from, unsigned to, size_t frameSize)
      : rig_(rig), from_(from), to_(to), frame_(frameSize) {
    PADAPTER_CONTEXT source = rig.Context(from);
    PADAPTER_CONTEXT target = rig.Context(to);
    std::copy(target->CurrentAddress, target->CurrentAddress + 6, frame_.begin());
    std::copy(source->CurrentAddress, source->CurrentAddress + 6, frame_.begin() + 6);
    frame_[12] = 0x88;  // a type neither checksum flags nor VLAN rules look at
    frame_[13] = 0xB5;
    NDIS_STATUS status;
    NdisAllocatePacketPool(&status, &packetPool_, kPackets, 16);
    NdisAllocateBufferPool(&status, &bufferPool_, kPackets);
    for (UINT i = 0; i < kPackets; ++i) {
      PNDIS_PACKET packet = nullptr;
      NdisAllocatePacket(&status, &packet, packetPool_);
      PNDIS_BUFFER buffer = nullptr;
      NdisAllocateBuffer(&status, &buffer, bufferPool_, frame_.data(),
                         static_cast<UINT>(frame_.size()));
      NdisChainBufferAtFront(packet, buffer);
      free_.push_back(packet);
    }
    window_ = std::max<size_t>(8, kWindowBytes / (frameSize + 28));
    rig.Binding(from).SetSendCompleteHook(
        [](void* self, PNDIS_PACKET packet) { static_cast<Sender*>(self)->GiveBack(packet); },
        this);
  }

  ~Sender() {
    Stop();
    // Every packet comes back through its send completion.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (free_.size() == kPackets || Clock::now() > deadline) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    rig_.Binding(from_).SetSendCompleteHook(nullptr, nullptr);
    for (PNDIS_PACKET packet : free_) {
      PNDIS_BUFFER buffer = nullptr;
      NdisUnchainBufferAtFront(packet, &buffer);
      NdisFreeBuffer(buffer);
      NdisFreePacket(packet);
    }
    NdisFreeBufferPool(bufferPool_);
    NdisFreePacketPool(packetPool_);
  }

  void Start() { thread_ = std::thread([this] { Run(); }); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  uint64_t Received() const { return rig_.Binding(to_).framesReceived.load(); }
  // Frames given up on as lost so far (read after Stop).
  uint64_t Lost() const { return lost_; }

 private:
  void GiveBack(PNDIS_PACKET packet) {
    std::lock_guard<std::mutex> lock(mutex_);
    free_.push_back(packet);
  }

  void Run() {
    uint64_t base = Received();
    uint64_t sent = 0;
    uint64_t seen = base;
    Clock::time_point progress = Clock::now();
    PNDIS_PACKET batch[kd5510::ndis::kMaximumSendPackets];
    while (!stop_) {
      const uint64_t received = Received();
      if (received != seen) {
        seen = received;
        progress = Clock::now();
      }
      auto outstanding = static_cast<int64_t>(sent) - static_cast<int64_t>(received - base);
      if (outstanding < 0) {
        // Frames counted lost arrived after all.
        lost_ -= std::min<uint64_t>(lost_, static_cast<uint64_t>(-outstanding));
        base = received - sent;
        outstanding = 0;
      }
      // A full window waits for the receiver without taking a core from it.
      if (outstanding + static_cast<int64_t>(kd5510::ndis::kMaximumSendPackets) >
          static_cast<int64_t>(window_)) {
        // Frames a chip dropped never arrive: after a while without any
        // arriving, the window counts them lost and opens again.
        if (Clock::now() - progress > kGiveUp) {
          lost_ += static_cast<uint64_t>(outstanding);
          base = received - sent;
          progress = Clock::now();
        }
        std::this_thread::sleep_for(kPause);
        continue;
      }
      UINT count = 0;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        while (count < kd5510::ndis::kMaximumSendPackets && !free_.empty()) {
          batch[count++] = free_.back();
          free_.pop_back();
        }
      }
      if (count == 0) {
        std::this_thread::sleep_for(kPause);
        continue;
      }
      NdisSendPackets(rig_.Handle(from_), batch, count);
      sent += count;
    }
  }

  AdapterRig& rig_;
  const unsigned from_;
  const unsigned to_;
  std::vector<uint8_t> frame_;
  NDIS_HANDLE packetPool_ = nullptr;
  NDIS_HANDLE bufferPool_ = nullptr;
  std::mutex mutex_;
  std::vector<PNDIS_PACKET> free_;
  size_t window_ = 0;
  std::atomic<bool> stop_{false};
  uint64_t lost_ = 0;
  std::thread thread_;
};

void BM_CabledPair(benchmark::State& state) {
  const auto frameSize = static_cast<size_t>(state.range(0));
  const bool bothWays = state.range(1) != 0;
  AdapterRig& rig = SharedAdapterRig(2, true);
  for (auto _ : state) {
    std::vector<std::unique_ptr<Sender>> senders;
    senders.push_back(std::make_unique<Sender>(rig, 0, 1, frameSize));
    if (bothWays) senders.push_back(std::make_unique<Sender>(rig, 1, 0, frameSize));
    for (auto& sender : senders) sender->Start();
    std::this_thread::sleep_for(kWarmUp);

    std::vector<uint64_t> before;
    for (auto& sender : senders) before.push_back(sender->Received());
    const double cpuBefore = CpuSeconds();
    const uint64_t allocationsBefore = AllocationsSoFar();
    const Clock::time_point start = Clock::now();
    std::this_thread::sleep_for(kMeasure);
    std::vector<double> rates;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    uint64_t frames = 0;
    for (size_t i = 0; i < senders.size(); ++i) {
      const uint64_t got = senders[i]->Received() - before[i];
      frames += got;
      rates.push_back(static_cast<double>(got) / seconds);
    }
    const double cpu = CpuSeconds() - cpuBefore;
    const uint64_t allocations = AllocationsSoFar() - allocationsBefore;
    uint64_t lost = 0;
    for (auto& sender : senders) {
      sender->Stop();
      lost += sender->Lost();
    }
    senders.clear();

    Figure figure;
    figure.name = "cabled pair, " + std::to_string(frameSize + 4) + "-byte frames, " +
                  (bothWays ? "both ways at once (slower way)" : "one way");
    figure.measured = *std::min_element(rates.begin(), rates.end());
    figure.unit = "frames/s";
    figure.baseline = LineRate(frameSize);
    figure.baselineName = "100 Mbit/s line rate";
    figure.goal = bothWays ? Goal::AtLeast : Goal::Stated;
    figure.limit = 1;
    char memory[200];
    const double perFrame = frames == 0 ? 0 : cpu * 1e6 / static_cast<double>(frames);
    const double allocsPerFrame =
        frames == 0 ? 0 : static_cast<double>(allocations) / static_cast<double>(frames);
    if (bothWays) {
      std::snprintf(memory, sizeof memory,
                    "CPU %.2f us/frame; %.0f and %.0f frames/s; %.1f allocations/frame; "
                    "%llu lost", perFrame, rates[0], rates[1], allocsPerFrame,
                    static_cast<unsigned long long>(lost));
    } else {
      std::snprintf(memory, sizeof memory, "CPU %.2f us/frame; %.1f allocations/frame; %llu lost",
                    perFrame, allocsPerFrame, static_cast<unsigned long long>(lost));
    }
    figure.memory = memory;
    Record(figure);
  }
}

}  // namespace

void RegisterCableBenchmarks() {
  // Frames as the protocol hands them down: 60 bytes (64 on the wire with
  // the check sequence) and 1514 (1518).
  benchmark::RegisterBenchmark("BM_CabledPair", BM_CabledPair)
      ->Args({60, 0})
      ->Args({60, 1})
      ->Args({1514, 0})
      ->Args({1514, 1})
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace kd5510::bench
