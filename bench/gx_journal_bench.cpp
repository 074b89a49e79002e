// Commit rate of the write-ahead journal with real flushes to the device, on
// real files in a temporary folder (put TMPDIR on the disk to be measured).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "storage/gx_btree.h"
#include "storage/gx_database.h"
#include "storage/gx_journal.h"

namespace {

constexpr std::int64_t kStatic = 86;  // static area start of revision E
constexpr std::int64_t kPage = 4096;
constexpr std::uint64_t kCache = 4194304;
constexpr std::int64_t kAreaPages = 1024;

class TempFolder {
 public:
  TempFolder() {
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                       "/gx_journal_bench_XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) != nullptr) dir_ = buf.data();
  }
  ~TempFolder() {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  bool Ok() const { return !dir_.empty(); }
  std::string Path(const char* name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

// A key of 16 bytes for the index benchmark.
class BenchKey : public DatabaseKeyB {
 public:
  BenchKey() : DatabaseKeyB() {
    std::memset(key_, 0, sizeof key_);
    SetKeyBytes(key_);
  }
  explicit BenchKey(std::uint64_t n) : BenchKey() {
    for (int i = 0; i < 8; ++i) key_[7 - i] = static_cast<unsigned char>(n >> (8 * i));
  }
  std::size_t SizeOfDatabaseKey() const override { return sizeof key_; }
  int CompareKey(const DatabaseKeyB& other) const override {
    return std::memcmp(key_, static_cast<const unsigned char*>(other.KeyBytes()), sizeof key_);
  }

 private:
  unsigned char key_[16];
};

// One transaction that changes range(0) pages of the data file, committed
// with a flush (flush flag range(1)), per iteration. The pages move through
// a 4 MiB area so that consecutive commits change different pages.
void BM_JournalCommit(benchmark::State& state) {
  TempFolder tmp;
  gxDatabase db;
  gxJournal j;
  const std::string data = tmp.Path("bench.ehd");
  if (!tmp.Ok() || db.Create(data.c_str(), kAreaPages * kPage, 'E') != 0 ||
      j.Open((data + ".jnl").c_str(), data.c_str()) != 0 || j.AttachFile(&db, kCache) != 0) {
    state.SkipWithError("cannot set up the database and journal");
    return;
  }
  j.SetThreshold(gxJournalSaveThreshold);
  const std::int64_t pages = state.range(0);
  const int flush = static_cast<int>(state.range(1));
  std::vector<unsigned char> record(64, 0x5A);
  std::int64_t next = 0;
  for (auto _ : state) {
    if (j.Begin() != 0) {
      state.SkipWithError("begin failed");
      break;
    }
    for (std::int64_t p = 0; p < pages; ++p) {
      std::int64_t at = kStatic + (next++ % kAreaPages) * kPage + 128;
      if (db.Write(record.data(), record.size(), at) != 0) break;
    }
    if (j.Commit(flush) != 0) {
      state.SkipWithError("commit failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["pages_per_commit"] = static_cast<double>(pages);
}
BENCHMARK(BM_JournalCommit)
    ->ArgNames({"pages", "flush"})
    ->Args({1, 1})
    ->Args({8, 1})
    ->Args({64, 1})
    ->Args({8, 0})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// A record save as crash-safe saving makes it: data file and index tree
// attached, one record block of range(0) bytes and its key added, committed
// with a flush.
void BM_JournalRecordSave(benchmark::State& state) {
  TempFolder tmp;
  gxDatabase db;
  BenchKey proto;
  gxBtree tree(proto, 11);
  gxJournal j;
  const std::string data = tmp.Path("bench.ehd");
  const std::string index = tmp.Path("bench.ehx");
  if (!tmp.Ok() || db.Create(data.c_str(), 0x20000, 'E') != 0 ||
      tree.Create(index.c_str(), 1, 'E') != 0 ||
      j.Open((data + ".jnl").c_str(), data.c_str(), index.c_str()) != 0 ||
      j.AttachFile(&db, kCache) != 0 || j.AttachBtree(&tree, kCache) != 0) {
    state.SkipWithError("cannot set up the database and journal");
    return;
  }
  j.SetThreshold(gxJournalSaveThreshold);
  const std::vector<unsigned char> record(static_cast<std::size_t>(state.range(0)), 0x33);
  std::uint64_t n = 0;
  for (auto _ : state) {
    if (j.Begin() != 0) {
      state.SkipWithError("begin failed");
      break;
    }
    std::int64_t a = db.Alloc(static_cast<std::uint32_t>(record.size()));
    BenchKey key(++n), cmp;
    key.SetEntryAddress(a);
    if (a == 0 || db.Write(record.data(), record.size(), a) != 0 || tree.Insert(key, cmp) != 1 ||
        j.Commit(1) != 0) {
      state.SkipWithError("save failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_JournalRecordSave)->Arg(3000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
