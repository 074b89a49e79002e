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
// BM_MixedSizesWithThread measures both in one run: random blocks of 16
// bytes to 400 KB taken, grown, shrunk and freed while a second thread
// waits, in two fresh processes of this program, one with the wipe and one
// with TLMR_KEEP_FREED_MEMORY=1 (glibc alone); its counters are their
// processor times for the work and "ratio", the first over the second (to
// stay at 2 or less).
#include <benchmark/benchmark.h>
#include <wx/mstream.h>

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "storage/freed_memory.h"

namespace {

// 20,000 random steps over 64 blocks: a block taken (16 bytes to 400 KB,
// the small sizes as often as the large), grown or shrunk to another such
// size, or freed; what a block gains is written, as its user would.
void MixedSizes() {
  std::uint64_t state = 0x9e3779b97f4a7c15u;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  auto size = [&next] {
    const std::size_t base = std::size_t{16} << (next() % 15);
    const std::size_t s = base + next() % base;
    return s > 400000 ? std::size_t{400000} : s;
  };
  constexpr int kBlocks = 64;
  char* blocks[kBlocks] = {};
  std::size_t sizes[kBlocks] = {};
  for (int step = 0; step < 20000; ++step) {
    const int i = static_cast<int>(next() % kBlocks);
    if (blocks[i] == nullptr) {
      sizes[i] = size();
      blocks[i] = static_cast<char*>(std::malloc(sizes[i]));
      std::memset(blocks[i], 'x', sizes[i]);
    } else if (next() % 4 == 0) {
      std::free(blocks[i]);
      blocks[i] = nullptr;
    } else {
      const std::size_t n = size();
      blocks[i] = static_cast<char*>(std::realloc(blocks[i], n));
      if (n > sizes[i]) std::memset(blocks[i] + sizes[i], 'x', n - sizes[i]);
      sizes[i] = n;
    }
  }
  for (char* block : blocks) std::free(block);
}

constexpr char kMixedChildVariable[] = "TULMORA_BENCH_MIXED_CHILD";

double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The child's part: the work once to warm up, then five times timed while
// a second thread waits; prints the processor milliseconds of one round.
[[noreturn]] void RunMixedChild() {
  StartWipingFreedMemory();
  std::mutex mutex;
  std::condition_variable wake;
  bool done = false;
  std::thread idle([&] {
    std::unique_lock<std::mutex> lock(mutex);
    wake.wait(lock, [&] { return done; });
  });
  MixedSizes();
  const double start = ThreadSeconds();
  for (int round = 0; round < 5; ++round) MixedSizes();
  const double seconds = ThreadSeconds() - start;
  {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  wake.notify_all();
  idle.join();
  std::printf("%.3f %d\n", 1000 * seconds / 5, WipingFreedMemory() ? 1 : 0);
  std::fflush(stdout);
  _exit(0);
}

// Runs this program again as a child doing the work, with the wipe or
// without it; its milliseconds (negative when it failed).
double MixedChildMilliseconds(bool wipe, bool& wiped) {
  int out[2];
  if (pipe(out) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    setenv(kMixedChildVariable, "1", 1);
    unsetenv("TULMORA_BENCH_KEEP_FREED_MEMORY");
    if (wipe) {
      unsetenv(kKeepFreedMemoryVariable);
    } else {
      setenv(kKeepFreedMemoryVariable, "1", 1);
    }
    execl("/proc/self/exe", "tulmora_bench", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buffer[256];
  ssize_t got;
  while ((got = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  double ms = -1;
  int on = 0;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || std::sscanf(text.c_str(), "%lf %d", &ms, &on) != 2) return -1;
  wiped = on != 0;
  return ms;
}

const bool g_wiping = [] {
  const char* child = std::getenv(kMixedChildVariable);
  if (child != nullptr && std::strcmp(child, "1") == 0) RunMixedChild();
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


void BM_MixedSizesWithThread(benchmark::State& state) {
  double wiped_ms = 0;
  double glibc_ms = 0;
  bool wiped = false;
  bool kept_wiped = true;
  for (auto _ : state) {
    wiped_ms = MixedChildMilliseconds(true, wiped);
    glibc_ms = MixedChildMilliseconds(false, kept_wiped);
  }
  if (wiped_ms < 0 || glibc_ms <= 0 || !wiped || kept_wiped) {
    state.SkipWithError("a child process failed, or the wipe was not on in one and off in the other");
    return;
  }
  state.counters["wiped_ms"] = wiped_ms;
  state.counters["glibc_ms"] = glibc_ms;
  state.counters["ratio"] = wiped_ms / glibc_ms;
  state.SetLabel("each a fresh process");
}
BENCHMARK(BM_MixedSizesWithThread)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
