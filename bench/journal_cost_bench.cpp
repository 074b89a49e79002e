// What large and first saves cost in the journal and in reads.
//   BM_ImportJournal/N: a CSV import of N new rows of eight realistic
//     fields into an empty database (one save: one journal transaction
//     that spills). Its time is the import's wall time. Counters:
//     peak_journal_mb (the largest size the journal file reached, watched
//     while the import runs), files_mb (the finished .ehd and .ehx),
//     x_files (the one over the other), cpu_s (processor time of the
//     import), us_per_record (wall time per row).
//   BM_SaveBytesRead/N: a database of N records (made by one import) opened
//     again, then one record added in a save, and another in a second save.
//     Counters: first_save_mb and later_save_mb, the bytes the process read
//     during each (read and pread calls: rchar of /proc/self/io).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "bench/csv_bench_support.h"
#include "output/csv/csv_import.h"
#include "securedb/format/current_key.h"
#include "securedb/format/record.h"
#include "securedb/saving/commit/crash_safe_save.h"

namespace {

constexpr double kMb = 1048576.0;

std::uint64_t FileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

double CpuSeconds() {
  struct timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Bytes this process has read through read calls so far.
std::uint64_t BytesRead() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

// Watches a file's size from a thread of its own while it lives; Peak is
// the largest size seen.
class SizeWatch {
 public:
  explicit SizeWatch(std::string path) : path_(std::move(path)) {
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        const std::uint64_t size = FileSize(path_);
        if (size > peak_.load()) peak_.store(size);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  ~SizeWatch() { Stop(); }
  SizeWatch(const SizeWatch&) = delete;
  SizeWatch& operator=(const SizeWatch&) = delete;
  std::uint64_t Stop() {
    if (thread_.joinable()) {
      stop_.store(true);
      thread_.join();
    }
    return peak_.load();
  }

 private:
  std::string path_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> peak_{0};
  std::thread thread_;
};

// A database that is filled by a CSV import and can be opened again.
struct ImportedDatabase : csvbench::NewDatabase {
  std::string index;

  bool Make(const std::string& folder, const std::string& name) {
    index = folder + "/" + name + ".ehx";
    return Create(folder, name);
  }
  // Closes the pair and opens it again, registered for saves as before.
  bool Reopen() {
    UnregisterOpenDatabase(db.get());
    db.reset();
    UString error;
    db.reset(OpenObjectDatabase(data.c_str(), index.c_str(), 2, error));
    return db && RegisterDatabaseWithMac(db.get(), data.c_str(), &mac) == 0;
  }
  // One new record in a save of its own.
  bool AddOne(int n) {
    CurrentKeyGuard guard(key);
    if (BeginDatabaseSave(db->DataFile()) != 0) return false;
    SaveScope scope(db->DataFile());
    InfoHog<DBString> record(db.get(), kCsvImportRecordFields);
    const std::vector<std::string> texts = csvbench::Texts(n, " Added.");
    for (unsigned f = 0; f < texts.size(); ++f) {
      if (SetRecordFieldText(record, f, texts[f].c_str()) != 1) return false;
    }
    if (record.Write() != 0) return false;
    db->Flush();
    return scope.End() == 0;
  }
};

// Imports rows 0 .. rows - 1 into db; false with the benchmark skipped.
bool Import(benchmark::State& state, const std::string& csv_path, ImportedDatabase& db, int rows) {
  csvbench::SilentImportHost host(kImportAnswerUpdateAll);
  const CsvImportResult r = ImportCsvFile(csv_path.c_str(), db.Target(), host);
  if (r.added != rows) {
    state.SkipWithError("the import did not take every row");
    return false;
  }
  return true;
}

void BM_ImportJournal(benchmark::State& state) {
  if (!csvbench::EnsureCrypto(state)) return;
  const int rows = static_cast<int>(state.range(0));
  const std::string folder = csvbench::MakeFolder("tulmora_journal_cost_bench");
  const std::string csv_path = folder + "/in.csv";
  if (!csvbench::WriteCsv(csv_path, csvbench::Csv(0, rows, ""))) {
    state.SkipWithError("cannot write the CSV");
    return;
  }
  double peak = 0, files = 0, cpu = 0, wall = 0;
  int round = 0;
  for (auto _ : state) {
    ImportedDatabase db;
    if (!db.Make(folder, "import" + std::to_string(round++))) {
      state.SkipWithError("cannot make the database");
      break;
    }
    SizeWatch watch(db.data + ".jnl");
    const double cpu0 = CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    const bool imported = Import(state, csv_path, db, rows);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cpu += CpuSeconds() - cpu0;
    peak += static_cast<double>(watch.Stop());
    if (!imported) break;
    files += static_cast<double>(FileSize(db.data) + FileSize(db.index));
    wall += seconds;
    state.SetIterationTime(seconds);
  }
  const double n = static_cast<double>(state.iterations());
  if (n > 0 && files > 0) {
    state.counters["peak_journal_mb"] = peak / n / kMb;
    state.counters["files_mb"] = files / n / kMb;
    state.counters["x_files"] = peak / files;
    state.counters["cpu_s"] = cpu / n;
    state.counters["us_per_record"] = wall / n / rows * 1e6;
  }
  csvbench::RemoveFolder(folder);
}

void BM_SaveBytesRead(benchmark::State& state) {
  if (!csvbench::EnsureCrypto(state)) return;
  const int rows = static_cast<int>(state.range(0));
  const std::string folder = csvbench::MakeFolder("tulmora_save_read_bench");
  const std::string csv_path = folder + "/in.csv";
  ImportedDatabase db;
  if (!csvbench::WriteCsv(csv_path, csvbench::Csv(0, rows, "")) || !db.Make(folder, "saves") ||
      !Import(state, csv_path, db, rows)) {
    if (!state.error_occurred()) state.SkipWithError("cannot make the database");
    csvbench::RemoveFolder(folder);
    return;
  }
  double first = 0, later = 0;
  int added = rows;
  for (auto _ : state) {
    if (!db.Reopen()) {
      state.SkipWithError("cannot open the database again");
      break;
    }
    const std::uint64_t r0 = BytesRead();
    const auto t0 = std::chrono::steady_clock::now();
    const bool one = db.AddOne(added++);
    const std::uint64_t r1 = BytesRead();
    const bool two = one && db.AddOne(added++);
    const std::uint64_t r2 = BytesRead();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    if (!two) {
      state.SkipWithError("a save failed");
      break;
    }
    first += static_cast<double>(r1 - r0);
    later += static_cast<double>(r2 - r1);
  }
  const double n = static_cast<double>(state.iterations());
  if (n > 0) {
    state.counters["first_save_mb"] = first / n / kMb;
    state.counters["later_save_mb"] = later / n / kMb;
    state.counters["data_mb"] = static_cast<double>(FileSize(db.data)) / kMb;
    state.counters["index_mb"] = static_cast<double>(FileSize(db.index)) / kMb;
  }
  UnregisterOpenDatabase(db.db.get());
  db.db.reset();
  csvbench::RemoveFolder(folder);
}

BENCHMARK(BM_ImportJournal)
    ->Arg(30000)
    ->Arg(100000)
    ->Arg(300000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveBytesRead)->Arg(100000)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
