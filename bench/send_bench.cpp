// Send: building one bulk-out transfer of 16 IPv4 TCP frames of 1514 bytes
// from the packets a protocol hands down (each packet described, the length
// computed, headers with checksum flags written, every frame copied in),
// against one memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "bench/alloc_counter.h"
#include "bench/bench_options.h"
#include "bench/figures.h"
#include "bench/rounds.h"
#include "driver/datapath/send_path.h"
#include "driver/framing/framing_constants.h"
#include "platform/ndis/packets.h"
#include "platform/ndis/pools.h"

namespace kd5510::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kFrames = SEND_MAX_PACKETS_PER_TRANSFER;
constexpr size_t kFrameSize = SEND_MAX_FRAME_LENGTH;
// VLAN IDs have 12 bits and end at 4095, so this cannot be a real one.
constexpr uint32_t kNoVlan = 4096;
constexpr int kRounds = 15;
constexpr int kCalls = 2000;
// Spells out kFrames and kFrameSize, and must change with them.
const char kFigure[] = "send, 16 x 1514-byte frames with checksum flags";

// An IPv4 TCP frame with a 20-byte IP header: the flags the chip is asked
// for depend on these bytes.
std::vector<uint8_t> TcpFrame(size_t index) {
  std::vector<uint8_t> frame(kFrameSize);
  // Adding the index makes the frames differ from one another.
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i + index);
  // Bytes 12 and 13 are the EtherType of IPv4. Byte 14 holds version 4 and a header length of 5
  // words, 20 bytes. Byte 23, the tenth of the IP header, is the protocol, 6 for TCP.
  frame[12] = 0x08;
  frame[13] = 0x00;
  frame[14] = 0x45;
  frame[23] = 6;
  return frame;
}

// The packets a protocol would send: one buffer each.
class PacketGroup {
 public:
  PacketGroup() {
    NDIS_STATUS status;
    // Both pools hold exactly what the loop takes: one packet and one buffer per frame.
    NdisAllocatePacketPool(&status, &packetPool_, kFrames, 16);
    NdisAllocateBufferPool(&status, &bufferPool_, kFrames);
    for (size_t i = 0; i < kFrames; ++i) {
      frames_.push_back(TcpFrame(i));
      PNDIS_PACKET packet = nullptr;
      NdisAllocatePacket(&status, &packet, packetPool_);
      PNDIS_BUFFER buffer = nullptr;
      // The buffer describes the vector's own bytes. When `frames_` grows, the inner vectors are
      // moved and their storage stays put, so earlier buffers remain valid.
      NdisAllocateBuffer(&status, &buffer, bufferPool_, frames_.back().data(),
                         static_cast<UINT>(kFrameSize));
      NdisChainBufferAtFront(packet, buffer);
      packets_.push_back(packet);
    }
  }
  ~PacketGroup() {
    for (PNDIS_PACKET packet : packets_) {
      PNDIS_BUFFER buffer = nullptr;
      // The buffer is taken off the packet first, so that each can be freed on its own; the pools
      // go last, once nothing from them is in use.
      NdisUnchainBufferAtFront(packet, &buffer);
      NdisFreeBuffer(buffer);
      NdisFreePacket(packet);
    }
    NdisFreeBufferPool(bufferPool_);
    NdisFreePacketPool(packetPool_);
  }
  PacketGroup(const PacketGroup&) = delete;
  PacketGroup& operator=(const PacketGroup&) = delete;

  PNDIS_PACKET* Packets() { return packets_.data(); }
  const std::vector<std::vector<uint8_t>>& Frames() const { return frames_; }

 private:
  NDIS_HANDLE packetPool_ = nullptr;
  NDIS_HANDLE bufferPool_ = nullptr;
  // The chained buffers point into these bytes, so they must not be resized while the packets
  // exist.
  std::vector<std::vector<uint8_t>> frames_;
  std::vector<PNDIS_PACKET> packets_;
};

void BM_Send(benchmark::State& state) {
  for (auto _ : state) {
    PacketGroup group;
    std::vector<uint8_t> copy(kFrames * kFrameSize);
    // Allows 1525 bytes a frame, 24,400 for 16, where the frames alone take 24,224. It must cover
    // whatever ComputeSendTransferLength returns, as BuildSendTransfer is given that length and
    // not the size of this vector.
    std::vector<uint8_t> transfer(kFrames * (kFrameSize + 8 + 3));
    auto memcpyFrames = [&] {
      uint8_t* at = copy.data();
      for (const auto& frame : group.Frames()) {
        std::memcpy(at, frame.data(), frame.size());
        at += frame.size();
      }
      // Makes the compiler treat the copied bytes as read; otherwise it could drop a copy that
      // nothing uses.
      benchmark::ClobberMemory();
      return true;
    };
    SEND_FRAGMENT fragments[kFrames];
    SEND_FRAME frames[kFrames];
    size_t written = 0;
    auto build = [&] {
      for (size_t i = 0; i < kFrames; ++i) {
        // Room for one fragment is enough, since each packet has a single buffer. A false return
        // ends the whole measurement.
        if (!DescribeSendPacket(group.Packets()[i], &fragments[i], 1, &frames[i])) return false;
      }
      const size_t length = ComputeSendTransferLength(frames, kFrames);
      const bool built = BuildSendTransfer(frames, kFrames, kNoVlan, transfer.data(), length,
                                           &written) == STATUS_SUCCESS;
      benchmark::ClobberMemory();
      return built;
    };
    const uint64_t allocations = AllocationsSoFar();
    const RoundBest best = AlternateRounds(kRounds, kCalls, memcpyFrames, build);
    // Covers both sides and the bookkeeping of AlternateRounds, divided by 15 x 2000 = 30,000
    // builds. The few allocations of its two growing vectors therefore vanish at two decimals.
    const double perBuild =
        static_cast<double>(AllocationsSoFar() - allocations) / (kRounds * kCalls);
    // AlternateRounds returns zeros when a call failed, so this catches a packet that could not be
    // described as well as a failed build.
    if (best.measured <= 0) {
      state.SkipWithError("a transfer could not be built");
      return;
    }
    Figure figure;
    figure.name = kFigure;
    figure.measured = best.measured;
    figure.unit = "ns/transfer";
    figure.baseline = best.baseline;
    figure.baselineName = "memcpy of the frames";
    figure.goal = Goal::AtMost;
    // A baseline of 1000 ns allows the build up to 1200 ns.
    figure.limit = 1.2;
    char memory[96];
    std::snprintf(memory, sizeof memory, "%.2f allocations/transfer; %zu bytes", perBuild, written);
    figure.memory = memory;
    Record(figure);
  }
}

}  // namespace

void RegisterSendBenchmarks() {
  // One iteration is enough, because AlternateRounds repeats the work and keeps the best round.
  benchmark::RegisterBenchmark("BM_Send", BM_Send)->Iterations(1)->Unit(benchmark::kMillisecond);
}

}  // namespace kd5510::bench
