// The bench's own options, taken off the command line before Google
// Benchmark reads the rest.
#pragma once

#include <string>

namespace kd5510::bench {

struct BenchOptions {
  std::string kd5510d;        // the host program for the resident-memory figures
  unsigned trafficSeconds = 20;  // how long the host is kept busy
};

BenchOptions& Options();

// Each adds its benchmarks; main calls them in this order, so that every
// baseline runs before the figure that reads it.
void RegisterReceiveBenchmarks();
void RegisterSendBenchmarks();
void RegisterControlBenchmarks();
void RegisterSpiBenchmarks();
void RegisterCableBenchmarks();
void RegisterHostMemoryBenchmarks();

}  // namespace kd5510::bench
