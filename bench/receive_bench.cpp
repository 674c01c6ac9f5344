// Receive, per frame: a 16 KiB bulk-in transfer packed with frames of one
// size is walked, each frame copied into a packet of its own, indicated
// and given back by the protocol, against allocating, copying and freeing
// the same frame with the C library.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/adapter_rig.h"
#include "bench/alloc_counter.h"
#include "bench/bench_options.h"
#include "bench/figures.h"
#include "bench/rounds.h"
#include "common/byte_order.h"
#include "driver/datapath/receive_path.h"
#include "driver/framing/framing_constants.h"

namespace kd5510::bench {
namespace {

constexpr int kRounds = 15;
constexpr int kTransfers = 200;

// A transfer as the chip packs it: records of frames of `size` bytes (plus
// their check sequence) back to back on 8-byte boundaries, as many as fit.
struct PackedTransfer {
  std::vector<uint8_t> bytes;
  size_t frames = 0;
};

PackedTransfer Pack(size_t size) {
  PackedTransfer transfer;
  transfer.bytes.assign(RECEIVE_TRANSFER_SIZE, 0);
  const size_t wire = size + FRAME_CHECK_SEQUENCE_SIZE;
  const size_t record = (RECEIVE_RECORD_HEADER_SIZE + wire + 7) / 8 * 8;
  size_t at = 0;
  while (at + RECEIVE_RECORD_HEADER_SIZE + wire <= transfer.bytes.size()) {
    uint8_t* r = transfer.bytes.data() + at;
    StoreLe16(r, static_cast<uint16_t>(wire));
    uint8_t* frame = r + RECEIVE_RECORD_HEADER_SIZE;
    for (size_t i = 0; i < wire; ++i) frame[i] = static_cast<uint8_t>(i * 7 + transfer.frames);
    frame[12] = 0x08;  // IPv4: no tag, so the frame is taken whole
    frame[13] = 0x00;
    ++transfer.frames;
    at += record;
  }
  transfer.bytes.resize(std::min(at, transfer.bytes.size()));
  return transfer;
}

std::string FigureName(size_t size) { return "receive, " + std::to_string(size) + "-byte frames"; }

void BM_Receive(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    PackedTransfer transfer = Pack(size);
    // One adapter over a chip with an idle link partner.
    PADAPTER_CONTEXT adapter = SharedAdapterRig(1, false).Context(0);
    const uint8_t* source = transfer.bytes.data() + RECEIVE_RECORD_HEADER_SIZE;
    auto copyFrames = [&] {
      for (size_t i = 0; i < transfer.frames; ++i) {
        void* copy = std::malloc(size);
        benchmark::DoNotOptimize(copy);
        std::memcpy(copy, source, size);
        benchmark::ClobberMemory();
        std::free(copy);
      }
      return true;
    };
    auto receive = [&] {
      ParseReceiveTransfer(adapter, transfer.bytes.data(),
                           static_cast<ULONG>(transfer.bytes.size()));
      return true;
    };
    const uint64_t allocations = AllocationsSoFar();
    const RoundBest best = AlternateRounds(kRounds, kTransfers, copyFrames, receive);
    const double frames = static_cast<double>(transfer.frames);
    // Both sides' allocations: the baseline makes one per frame.
    const double allocsPerFrame =
        static_cast<double>(AllocationsSoFar() - allocations) / (kRounds * kTransfers * frames) - 1;

    Figure figure;
    figure.name = FigureName(size);
    figure.measured = best.measured / frames;
    figure.unit = "ns/frame";
    figure.baseline = best.baseline / frames;
    figure.baselineName = "malloc+memcpy+free";
    figure.goal = Goal::AtMost;
    figure.limit = 4;
    char memory[96];
    std::snprintf(memory, sizeof memory, "%.2f allocations/frame; %zu frames/transfer",
                  allocsPerFrame, transfer.frames);
    figure.memory = memory;
    Record(figure);
  }
}

}  // namespace

void RegisterReceiveBenchmarks() {
  benchmark::RegisterBenchmark("BM_Receive", BM_Receive)
      ->Arg(64)
      ->Arg(590)
      ->Arg(1514)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace kd5510::bench
