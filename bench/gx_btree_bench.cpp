// B-tree index: inserts and exact lookups per second, with the record key's
// entry size (379 bytes) and the node order the program uses (11).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "storage/gx_btree.h"
#include "tests/storage/test_key.h"

namespace {

constexpr int kNodeOrder = 11;

// A fresh folder for one benchmark, removed when it ends.
class BenchDir {
 public:
  // mkdtemp replaces the XXXXXX in place; when it fails, dir_ stays empty, ok() is false and the
  // destructor removes nothing.
  BenchDir() {
    char tmpl[] = "/tmp/gx_btree_bench_XXXXXX";
    if (mkdtemp(tmpl) != nullptr) dir_ = tmpl;
  }
  ~BenchDir() {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  bool ok() const { return !dir_.empty(); }
  std::string Path(const char* name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

// Returns 0 .. n - 1 in an order fixed by the seed, so each run inserts the same sequence; the
// find benchmark probes the same set of keys under another seed, so every probe is present.
std::vector<long> ShuffledKeys(long n, unsigned seed) {
  std::vector<long> keys(static_cast<std::size_t>(n));
  for (long i = 0; i < n; ++i) keys[static_cast<std::size_t>(i)] = i;
  std::mt19937 rng(seed);
  std::shuffle(keys.begin(), keys.end(), rng);
  return keys;
}

// Each key has the text of v and the value v + 1; the first Insert that does not return 1 ends the
// fill with false.
bool Fill(gxBtree& tree, const std::vector<long>& keys) {
  TestKey cmp;
  for (long v : keys) {
    TestKey k(TestKey::IntText(v), v + 1);
    if (tree.Insert(k, cmp) != 1) return false;
  }
  return true;
}

void BM_BtreeInsert(benchmark::State& state) {
  const long n = state.range(0);
  const std::vector<long> keys = ShuffledKeys(n, 12345);
  BenchDir dir;
  if (!dir.ok()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string path = dir.Path("bench.ehx");
  for (auto _ : state) {
    // Creating the tree is kept out of the timing, so only the n inserts are measured.
    state.PauseTiming();
    TestKey proto;
    auto tree = std::make_unique<gxBtree>(proto, kNodeOrder);
    if (tree->Create(path.c_str(), 1, 'E') != 0) {
      state.SkipWithError("create failed");
      return;
    }
    state.ResumeTiming();
    if (!Fill(*tree, keys)) {
      state.SkipWithError("insert failed");
      return;
    }
    state.PauseTiming();
    // The tree is destroyed before its file is removed, and the next round creates the file again
    // at the same path.
    tree.reset();
    std::filesystem::remove(path);
    state.ResumeTiming();
  }
  // Counts every inserted key, so the reported rate is keys per second (for example, 2 iterations
  // at 100000 give 200,000 items).
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_BtreeFind(benchmark::State& state) {
  const long n = state.range(0);
  BenchDir dir;
  if (!dir.ok()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string path = dir.Path("bench.ehx");
  TestKey proto;
  gxBtree tree(proto, kNodeOrder);
  // The tree is built once, untimed, and then only lookups run in the loop.
  if (tree.Create(path.c_str(), 1, 'E') != 0 || !Fill(tree, ShuffledKeys(n, 12345))) {
    state.SkipWithError("building the tree failed");
    return;
  }
  const std::vector<long> probes = ShuffledKeys(n, 777);
  std::size_t next = 0;
  TestKey k, cmp;
  for (auto _ : state) {
    long v = probes[next];
    // Wraps to 0 after the last probe, so at n = 10000 the 10,001st lookup repeats the first
    // probe.
    next = next + 1 == probes.size() ? 0 : next + 1;
    // The one key object is reused, with only its text reset, so the loop holds no allocation of a
    // fresh key.
    k.SetText(TestKey::IntText(v));
    if (tree.Find(k, cmp) != 1) {
      state.SkipWithError("key not found");
      return;
    }
    benchmark::DoNotOptimize(k.ObjectAddress());
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_BtreeInsert)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BtreeFind)->Arg(10000)->Arg(100000);
