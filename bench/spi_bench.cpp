// SPI flash programming of a 1,044,480-byte image, as the tool does it
// (erase, program, read back) through the tool's own operations, against
// the count of control requests it made times the control round trip
// measured in the same run and the same placement of threads; and the
// same on a bus whose control transfers take 125 us, against the count
// times 125 us.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_options.h"
#include "bench/cpu_placement.h"
#include "bench/figures.h"
#include "bench/host_rig.h"
#include "common/chip_access.h"
#include "tool/efuse/adapter_device.h"
#include "tool/operations/spi_flash.h"

namespace kd5510::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kImageSize = 1'044'480;
constexpr uint32_t kBusLatencyUs = 125;
constexpr int kRuns = 3;
constexpr int kSlowRuns = 2;

struct Programming {
  bool ok = false;
  double seconds = 0;
  size_t requests = 0;  // the tool's, without the link poll's
};

// The image buffer as ProgramSpiFlash builds it: the zero prefix, then the
// file's bytes.
std::vector<uint8_t> ImageBuffer() {
  std::vector<uint8_t> image(SPI_IMAGE_PREFIX_SIZE + kImageSize, 0);
  uint32_t x = 0x12345678;
  for (size_t i = SPI_IMAGE_PREFIX_SIZE; i < image.size(); ++i) {
    x = x * 1103515245u + 12345u;
    image[i] = static_cast<uint8_t>(x >> 16);
  }
  return image;
}

bool IsToolRequest(const sim::ControlRecord& record) {
  return !(record.setup.bmRequestType == VENDOR_REQUEST_IN && record.setup.bRequest == REQ_REGISTER &&
           record.setup.wValue == REG_LINK_STATUS);
}

Programming ProgramOnce(uint32_t latencyUs, PlacementScope& scope, std::string* error) {
  Programming run;
  scope.Host();
  HostRig rig(1, latencyUs);
  if (!rig.Start(error)) return run;
  scope.Client();
  CAdapterDevice device;
  if (!device.Open(0)) {
    *error = "cannot open adapter 0";
    return run;
  }
  const std::vector<uint8_t> image = ImageBuffer();
  std::vector<uint8_t> readBack(image.size());
  const auto total = static_cast<uint32_t>(image.size());

  // The chip notes each control transfer; that costs well under a
  // microsecond against the tens each request takes.
  sim::Kd5510Chip& chip = rig.Host().Bench().Chip(0);
  chip.SetControlLog(true);
  chip.TakeControlLog();
  const Clock::time_point start = Clock::now();
  const bool done = EraseSpiFlash(device) && WriteSpiImage(device, image.data(), total) &&
                    ReadSpiFlash(device, readBack.data(), total);
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (const sim::ControlRecord& record : chip.TakeControlLog()) {
    if (IsToolRequest(record)) ++run.requests;
  }
  chip.SetControlLog(false);
  if (!done) {
    *error = "a request of the programming failed";
    return run;
  }
  if (std::memcmp(image.data(), readBack.data(), image.size()) != 0) {
    *error = "the flash read back differs from the image";
    return run;
  }
  run.ok = true;
  return run;
}

// The best of `runs` runs, as the round trip it is compared with is the
// best of its rounds (rounds.h).
Programming Program(uint32_t latencyUs, int runs, PlacementScope& scope, std::string* error) {
  Programming best;
  for (int i = 0; i < runs; ++i) {
    const Programming run = ProgramOnce(latencyUs, scope, error);
    if (!run.ok) return run;
    if (!best.ok || run.seconds < best.seconds) best = run;
  }
  return best;
}

std::string Memory(const Programming& run) {
  char text[96];
  std::snprintf(text, sizeof text, "%zu requests, %.1f us each", run.requests,
                run.seconds * 1e6 / static_cast<double>(run.requests));
  return text;
}

// The parts of a programming run's figure that do not depend on its baseline.
Figure ProgrammingFigure(const Programming& run, const char* name, double limit) {
  Figure figure;
  figure.name = name;
  figure.measured = run.seconds;
  figure.unit = "s";
  figure.goal = Goal::AtMost;
  figure.limit = limit;
  figure.memory = Memory(run);
  return figure;
}

void BM_SpiProgramming(benchmark::State& state) {
  for (auto _ : state) {
    for (Placement placement : {Placement::Scheduler, Placement::OneCpu, Placement::TwoCpus}) {
      PlacementScope scope(placement);
      std::string error;
      if (!scope.Ok(&error)) {
        std::fprintf(stderr, "SPI programming: %s; left out\n", error.c_str());
        continue;
      }
      const Programming run = Program(0, kRuns, scope, &error);
      if (!run.ok) {
        state.SkipWithError(error.c_str());
        return;
      }
      const std::string name = "SPI programming, 1,044,480-byte image (erase, program, read back)" +
                               PlacementSuffix(placement);
      Figure figure = ProgrammingFigure(run, name.c_str(), 1.2);
      double roundTripUs = 0;
      if (Measured(RoundTripFigureName(placement), &roundTripUs)) {
        figure.baseline = static_cast<double>(run.requests) * roundTripUs / 1e6;
      }
      figure.baselineName = "requests x control round trip" + PlacementSuffix(placement);
      Record(figure);
    }
  }
}

void BM_SpiProgrammingSlowBus(benchmark::State& state) {
  for (auto _ : state) {
    std::string error;
    PlacementScope scope(Placement::Scheduler);
    const Programming run = Program(kBusLatencyUs, kSlowRuns, scope, &error);
    if (!run.ok) {
      state.SkipWithError(error.c_str());
      return;
    }
    Figure figure = ProgrammingFigure(run, "the same with --usb-latency-us 125", 1.05);
    figure.baseline = static_cast<double>(run.requests) * kBusLatencyUs / 1e6;
    figure.baselineName = "requests x 125 us";
    Record(figure);
  }
}

}  // namespace

void RegisterSpiBenchmarks() {
  benchmark::RegisterBenchmark("BM_SpiProgramming", BM_SpiProgramming)->Iterations(1)->Unit(benchmark::kSecond);
  benchmark::RegisterBenchmark("BM_SpiProgrammingSlowBus", BM_SpiProgrammingSlowBus)->Iterations(1)->Unit(benchmark::kSecond);
}

}  // namespace kd5510::bench
