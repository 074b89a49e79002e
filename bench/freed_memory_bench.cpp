// Freed memory as the program has it: every benchmark of this executable
// runs with freed heap memory wiped, as the program wipes it from its start
// (storage/freed_memory.h), so that the cost is in every figure;
// TULMORA_BENCH_KEEP_FREED_MEMORY=1 leaves the wipe off, for comparison.
// Here also: a block taken and given back, at the sizes the program's texts
// have (wxString copies of short fields, UTF-8 conversions, the toolkit's
// signal arguments) and at sizes past the allocator's per-thread cache.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "storage/freed_memory.h"

namespace {

const bool g_wiping = [] {
  const char* keep = std::getenv("TULMORA_BENCH_KEEP_FREED_MEMORY");
  if (keep != nullptr && std::strcmp(keep, "1") == 0) return false;
  StartWipingFreedMemory();
  return WipingFreedMemory();
}();

void BM_MallocFree(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    void* block = std::malloc(size);
    benchmark::DoNotOptimize(block);
    // The block is used, as a text would be.
    std::memset(block, 'x', size < 64 ? size : 64);
    std::free(block);
  }
  state.SetLabel(g_wiping ? "wiped" : "kept");
}
BENCHMARK(BM_MallocFree)->Arg(32)->Arg(128)->Arg(1000)->Arg(4000)->Arg(60000);

}  // namespace
