// The cost of wiping freed memory: a block taken and given back, at the
// sizes the program's texts have (wxString copies of short fields, UTF-8
// conversions, the toolkit's signal arguments) and at a size past the
// allocator's per-thread cache. The program wipes from its start (see
// bench_main.cpp); TULMORA_BENCH_KEEP_FREED_MEMORY=1 runs without the
// wipe for comparison.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "storage/freed_memory.h"

namespace {

void BM_MallocFree(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    void* block = std::malloc(size);
    benchmark::DoNotOptimize(block);
    // The block is used, as a text would be.
    std::memset(block, 'x', size < 64 ? size : 64);
    std::free(block);
  }
  state.SetLabel(WipingFreedMemory() ? "wiped" : "kept");
}
BENCHMARK(BM_MallocFree)->Arg(32)->Arg(128)->Arg(1000)->Arg(4000)->Arg(60000);

}  // namespace
