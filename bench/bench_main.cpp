// The benchmarks' main: the process wipes freed memory as the program does
// from its start (storage/freed_memory.h), so that the figures include
// that cost. TULMORA_BENCH_KEEP_FREED_MEMORY=1 leaves it out, to measure
// what the wipe costs.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "storage/freed_memory.h"

int main(int argc, char** argv) {
  const char* keep = std::getenv("TULMORA_BENCH_KEEP_FREED_MEMORY");
  if (keep == nullptr || std::strcmp(keep, "1") != 0) StartWipingFreedMemory();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
