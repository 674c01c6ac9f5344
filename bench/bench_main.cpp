// Runs every benchmark once, in one process, and prints the table of
// figures: each measured beside its baseline from the same run, the ratio,
// the goal and whether it holds. Google Benchmark's own report goes to
// stderr.
//
//   kd_bench [--kd5510d=PATH] [--traffic-seconds=N] [Google Benchmark flags]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "bench/adapter_rig.h"
#include "bench/bench_options.h"
#include "bench/figures.h"

namespace kd5510::bench {

BenchOptions& Options() {
  static BenchOptions options;
  return options;
}

namespace {

// Takes the bench's own options out of argv.
bool TakeOptions(int* argc, char** argv) {
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    const std::string word = argv[i];
    if (word.rfind("--kd5510d=", 0) == 0) {
      Options().kd5510d = word.substr(std::strlen("--kd5510d="));
    } else if (word.rfind("--traffic-seconds=", 0) == 0) {
      const std::string value = word.substr(std::strlen("--traffic-seconds="));
      char* end = nullptr;
      const unsigned long seconds = std::strtoul(value.c_str(), &end, 10);
      if (value.empty() || *end != 0 || seconds == 0 || seconds > 86400) {
        std::fprintf(stderr, "kd_bench: bad --traffic-seconds '%s'\n", value.c_str());
        return false;
      }
      Options().trafficSeconds = static_cast<unsigned>(seconds);
    } else {
      argv[kept++] = argv[i];
    }
  }
  *argc = kept;
  return true;
}

}  // namespace
}  // namespace kd5510::bench

int main(int argc, char** argv) {
  if (!kd5510::bench::TakeOptions(&argc, argv)) return 2;
  kd5510::bench::RegisterReceiveBenchmarks();
  kd5510::bench::RegisterSendBenchmarks();
  kd5510::bench::RegisterControlBenchmarks();
  kd5510::bench::RegisterSpiBenchmarks();
  kd5510::bench::RegisterCableBenchmarks();
  kd5510::bench::RegisterHostMemoryBenchmarks();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  benchmark::ConsoleReporter progress;
  progress.SetOutputStream(&std::cerr);
  progress.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&progress);
  kd5510::bench::DropSharedAdapterRig();
  kd5510::bench::RunEndActions();
  benchmark::Shutdown();
  kd5510::bench::PrintTable();
  return 0;
}
