// Freed memory as the program has it: every benchmark of this executable
// runs with freed heap memory wiped, as the program wipes it from its start
// (storage/freed_memory.h), so that the cost is in every figure;
// TULMORA_BENCH_KEEP_FREED_MEMORY=1 leaves the wipe off, for comparison.
// Here also: a block taken and given back, at the sizes the program's texts
// have (wxString copies of short fields, UTF-8 conversions, the toolkit's
// signal arguments) and at sizes past the allocator's per-thread cache; and
// blocks grown by realloc() in steps (64 bytes to 1 MiB, 4 KiB to 16 MiB)
// and a memory stream written 100 bytes at a time to 4 MB, as an export
// fills one. Growth with the wipe is to stay within twice the time
// without it (compare a run with TULMORA_BENCH_KEEP_FREED_MEMORY=1, and
// both with TULMORA_BENCH_WITH_THREAD=1).
#include <benchmark/benchmark.h>
#include <wx/mstream.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "storage/freed_memory.h"

namespace {

const bool g_wiping = [] {
  // TULMORA_BENCH_WITH_THREAD=1: a second thread has run first, as in the
  // program (GLib's threads); realloc() then extends the heap's top for a
  // block only where a trial block shows that glibc extends it in place.
  const char* threads = std::getenv("TULMORA_BENCH_WITH_THREAD");
  if (threads != nullptr && std::strcmp(threads, "1") == 0) std::thread([] {}).join();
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
BENCHMARK(BM_MallocFree)->Arg(32)->Arg(128)->Arg(1000)->Arg(4000)->Arg(60000)->Arg(1 << 20);

// Grows one block from nothing to range(1) bytes in steps of range(0),
// writing into each new step.
void BM_ReallocGrowth(benchmark::State& state) {
  const std::size_t step = static_cast<std::size_t>(state.range(0));
  const std::size_t total = static_cast<std::size_t>(state.range(1));
  for (auto _ : state) {
    char* block = nullptr;
    for (std::size_t n = step; n <= total; n += step) {
      block = static_cast<char*>(std::realloc(block, n));
      std::memset(block + n - step, 'x', step);
    }
    benchmark::DoNotOptimize(block);
    // The wipe of the grown block as it is freed is BM_MallocFree's cost
    // (about 30 us a MiB), not growth's.
    state.PauseTiming();
    std::free(block);
    state.ResumeTiming();
  }
  state.SetLabel(g_wiping ? "wiped" : "kept");
}
BENCHMARK(BM_ReallocGrowth)
    ->Args({64, 1 << 20})
    ->Args({4096, 16 << 20})
    ->Unit(benchmark::kMillisecond);

void BM_MemoryStreamWrites(benchmark::State& state) {
  char line[100];
  std::memset(line, 'x', sizeof line);
  for (auto _ : state) {
    wxMemoryOutputStream out;
    for (std::size_t written = 0; written < 4000000; written += sizeof line) out.Write(line, sizeof line);
    benchmark::DoNotOptimize(out.GetLength());
  }
  state.SetLabel(g_wiping ? "wiped" : "kept");
}
BENCHMARK(BM_MemoryStreamWrites)->Unit(benchmark::kMillisecond);

}  // namespace
