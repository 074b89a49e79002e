// Secret memory as the program has it: every benchmark of this executable
// runs with the secret pool switched on, as the program switches it on at
// start (storage/core_dump_guard.h), so that the cost of locked memory left
// out of core files is in every figure; TULMORA_BENCH_PLAIN_MEMORY=1 leaves
// the pool off, for comparison. Here also: a SecureBuffer taking and giving
// back a block of range(0) bytes, and a batch of 1,000 such blocks held at
// once, through whichever memory is in use.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "storage/secret_memory.h"
#include "storage/secure_buffer.h"

namespace {

const bool g_secret_pool = [] {
  const char* plain = std::getenv("TULMORA_BENCH_PLAIN_MEMORY");
  if (plain != nullptr && std::strcmp(plain, "1") == 0) return false;
  return UseSecretPool();
}();

void Label(benchmark::State& state) { state.SetLabel(g_secret_pool ? "secret pool" : "malloc"); }

void BM_SecureBufferBlock(benchmark::State& state) {
  const std::uint32_t n = static_cast<std::uint32_t>(state.range(0));
  std::vector<unsigned char> text(n, 0x5A);
  for (auto _ : state) {
    SecureBuffer b;
    b.Load(text.data(), n);
    benchmark::DoNotOptimize(b.data());
  }
  Label(state);
}
BENCHMARK(BM_SecureBufferBlock)->Arg(32)->Arg(355)->Arg(4096);

void BM_SecureBufferBatch(benchmark::State& state) {
  const std::uint32_t n = static_cast<std::uint32_t>(state.range(0));
  std::vector<unsigned char> text(n, 0x5A);
  for (auto _ : state) {
    std::vector<SecureBuffer> held(1000);
    for (SecureBuffer& b : held) b.Load(text.data(), n);
    benchmark::DoNotOptimize(held.data());
  }
  state.SetItemsProcessed(state.iterations() * 1000);
  Label(state);
}
BENCHMARK(BM_SecureBufferBatch)->Arg(355);

}  // namespace
