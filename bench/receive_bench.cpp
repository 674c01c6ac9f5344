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
#include "common/byte_order.h"
#include "driver/datapath/receive_path.h"
#include "driver/framing/framing_constants.h"

namespace kd5510::bench {
namespace {

using Clock = std::chrono::steady_clock;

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
  PackedTransfer transfer = Pack(size);
  // One adapter over a chip with an idle link partner.
  PADAPTER_CONTEXT adapter = SharedAdapterRig(1, false).Context(0);
  const uint64_t allocations = AllocationsSoFar();
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    ParseReceiveTransfer(adapter, transfer.bytes.data(), static_cast<ULONG>(transfer.bytes.size()));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double frames = static_cast<double>(state.iterations()) * static_cast<double>(transfer.frames);
  const double perFrame = seconds * 1e9 / frames;
  const double allocsPerFrame = static_cast<double>(AllocationsSoFar() - allocations) / frames;
  state.counters["ns/frame"] = perFrame;
  state.counters["allocs/frame"] = allocsPerFrame;

  Figure figure;
  figure.name = FigureName(size);
  double baseline = 0;
  if (Measured("baseline " + FigureName(size), &baseline)) figure.baseline = baseline;
  figure.measured = perFrame;
  figure.unit = "ns/frame";
  figure.baselineName = "malloc+memcpy+free";
  figure.goal = Goal::AtMost;
  figure.limit = 4;
  char memory[96];
  std::snprintf(memory, sizeof memory, "%.2f allocations/frame; %zu frames/transfer",
                allocsPerFrame, transfer.frames);
  figure.memory = memory;
  Record(figure);
}

void BM_ReceiveBaseline(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  PackedTransfer transfer = Pack(size);
  const uint8_t* source = transfer.bytes.data() + RECEIVE_RECORD_HEADER_SIZE;
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    for (size_t i = 0; i < transfer.frames; ++i) {
      void* copy = std::malloc(size);
      benchmark::DoNotOptimize(copy);
      std::memcpy(copy, source, size);
      benchmark::ClobberMemory();
      std::free(copy);
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double frames = static_cast<double>(state.iterations()) * static_cast<double>(transfer.frames);
  Figure figure;
  figure.name = "baseline " + FigureName(size);
  figure.measured = seconds * 1e9 / frames;
  figure.listed = false;
  Record(figure);
}

}  // namespace

void RegisterReceiveBenchmarks() {
  // The baselines run first, so each figure finds its own.
  benchmark::RegisterBenchmark("BM_ReceiveBaseline", BM_ReceiveBaseline)
      ->Arg(64)->Arg(590)->Arg(1514)->MinTime(0.3);
  benchmark::RegisterBenchmark("BM_Receive", BM_Receive)->Arg(64)->Arg(590)->Arg(1514)->MinTime(0.5);
}

}  // namespace kd5510::bench
