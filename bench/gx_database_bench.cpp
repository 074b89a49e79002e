// Block allocation, write and read rates of the block database engine, with
// and without a page cache, on a real file in a temporary folder.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "storage/gx_database.h"
#include "storage/gx_page_cache.h"

namespace {

class TempFile {
 public:
  // Gives each benchmark a folder of its own; Path always names bench.ehd inside it, and the
  // folder goes with the object.
  TempFile() {
    char tmpl[] = "/tmp/gx_database_bench_XXXXXX";
    if (mkdtemp(tmpl) != nullptr) dir_ = tmpl;
  }
  ~TempFile() {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  std::string Path() const { return dir_ + "/bench.ehd"; }

 private:
  std::string dir_;
};

// Allocates a block of range(0) bytes and writes its data, per iteration.
void BM_AllocAndWrite(benchmark::State& state) {
  TempFile tmp;
  gxDatabase db;
  // A nonzero result from Create skips the benchmark before any timing.
  if (db.Create(tmp.Path().c_str(), 0x20000, 'E') != 0) {
    state.SkipWithError("cannot create the file");
    return;
  }
  const std::vector<unsigned char> data(static_cast<std::size_t>(state.range(0)), 0x5A);
  for (auto _ : state) {
    // Every iteration allocates a new block and none is freed, so the file grows with the
    // iteration count; an address of 0 counts as a failed allocation.
    std::int64_t a = db.Alloc(static_cast<std::uint32_t>(data.size()));
    if (a == 0 || db.Write(data.data(), data.size(), a) != 0) {
      state.SkipWithError("allocation or write failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  // With an argument of 3000 and 1,000 iterations, this reports 3,000,000 bytes.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AllocAndWrite)->Arg(64)->Arg(3000);

// Reads blocks of range(0) bytes in a scattered order.
void BM_ReadBlocks(benchmark::State& state) {
  TempFile tmp;
  gxDatabase db;
  if (db.Create(tmp.Path().c_str(), 0x20000, 'E') != 0) {
    state.SkipWithError("cannot create the file");
    return;
  }
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  const bool cached = state.range(1) != 0;
  std::vector<std::int64_t> blocks;
  std::vector<unsigned char> data(size, 0x33);
  // The 2,000 blocks are allocated and written before timing starts; these writes' results are not
  // checked.
  for (int i = 0; i < 2000; ++i) {
    std::int64_t a = db.Alloc(static_cast<std::uint32_t>(size));
    db.Write(data.data(), size, a);
    blocks.push_back(a);
  }
  // The 4 MiB cache is attached only after the blocks are written, so only the timed reads can go
  // through it.
  if (cached) db.AttachPageCache(4194304);
  std::size_t i = 0;
  for (auto _ : state) {
    // 7919 shares no factor with 2000, so each run of 2,000 reads visits every block once in a
    // scattered order: i = 1 gives 1919 and i = 2 gives 1838.
    if (db.Read(data.data(), size, blocks[(i * 7919) % blocks.size()]) != 0) {
      state.SkipWithError("read failed");
      break;
    }
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadBlocks)->Args({64, 0})->Args({3000, 0})->Args({64, 1})->Args({3000, 1});

// Deletes and reallocates blocks of mixed sizes through the free list.
void BM_FreeListReuse(benchmark::State& state) {
  TempFile tmp;
  gxDatabase db;
  if (db.Create(tmp.Path().c_str(), 0x20000, 'E') != 0) {
    state.SkipWithError("cannot create the file");
    return;
  }
  std::vector<std::int64_t> blocks;
  // Sizes cycle through 100, 150, ... 450 bytes as i % 8 goes from 0 to 7.
  for (int i = 0; i < 256; ++i) blocks.push_back(db.Alloc(static_cast<std::uint32_t>(100 + (i % 8) * 50)));
  std::size_t i = 0;
  for (auto _ : state) {
    // 31 is odd, so k visits all 256 slots, and n follows k % 8, so each block comes back at its
    // first size: k = 31 gives 450 bytes, as at setup.
    std::size_t k = (i * 31) % blocks.size();
    std::uint32_t n = static_cast<std::uint32_t>(100 + (k % 8) * 50);
    db.DeleteBlock(blocks[k]);
    blocks[k] = db.Alloc(n);
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FreeListReuse);

// One transaction of range(0) block allocations and writes in the page cache,
// committed and written back.
void BM_CachedTransaction(benchmark::State& state) {
  TempFile tmp;
  gxDatabase db;
  // The cache is attached before the loop, so every allocation and write of the transaction goes
  // into it.
  if (db.Create(tmp.Path().c_str(), 0x20000, 'E') != 0 || db.AttachPageCache(4194304) != 0) {
    state.SkipWithError("cannot create the file");
    return;
  }
  gxPageCache* cache = db.PageCache();
  const std::vector<unsigned char> data(400, 0x42);
  for (auto _ : state) {
    cache->BeginTransaction();
    for (int k = 0; k < state.range(0); ++k) {
      std::int64_t a = db.Alloc(static_cast<std::uint32_t>(data.size()));
      db.Write(data.data(), data.size(), a);
    }
    // The file header is written inside the transaction, before its pages are committed and
    // written back.
    db.WriteFileHeader();
    cache->CommitPages();
    if (cache->WriteBack() != 0) {
      state.SkipWithError("write-back failed");
      break;
    }
  }
  // Counts blocks, not transactions, so the 100-block case reports a rate of blocks per second.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CachedTransaction)->Arg(1)->Arg(100);

}  // namespace

BENCHMARK_MAIN();
