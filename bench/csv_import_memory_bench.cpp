// The memory the CSV import takes: 100,000 new rows of eight realistic
// fields into an empty database, with the secret pool in use as the program
// has it.
//   BM_CsvImportMemory: counters kept_per_row (bytes of resident memory the
//     process keeps after the import ended, its undo step and the open
//     database included, per row), peak_per_row (the resident peak during
//     the import above the start, per row) and undo_per_row (bytes the
//     import's undo step holds, per row), file_per_row (bytes the data and
//     index files grew by, per row: the import is one crash-safe save, which
//     holds every page it writes in memory until it commits). Goals: kept_per_row at most 1,200,
//     peak_per_row at most half of what it was with plain-text undo
//     snapshots (about 5,000).
// Resident figures come from /proc/self/status (VmRSS, VmHWM, the peak
// reset through /proc/self/clear_refs); run it in a build without
// sanitizers.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench/csv_bench_support.h"
#include "output/csv/csv_import.h"
#include "storage/secret_memory.h"

namespace {

constexpr int kMemoryRows = 100000;

// A figure of /proc/self/status in bytes (0 when missing).
long long StatusBytes(const char* name) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(name);
  while (std::getline(in, line)) {
    if (line.compare(0, n, name) == 0 && line.size() > n && line[n] == ':') {
      return std::stoll(line.substr(n + 1)) * 1024;
    }
  }
  return 0;
}

void ResetPeak() {
  FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (f == nullptr) return;
  std::fputs("5", f);
  std::fclose(f);
}

std::string MemoryCsv(int n) {
  std::string csv =
      "Title,Username,Password,Previous Password,Security Questions,Account Information,"
      "Website Link,Notes,\n";
  csv.reserve(static_cast<std::size_t>(n) * 200);
  for (int i = 0; i < n; ++i) {
    const std::string s = std::to_string(i);
    csv += "Account " + s + ",user" + s + "@example.org,\"p4ss,w\"\"rd-" + s + "-Xq7!\",old-p4ss-" +
           s + ",\"Q: first pet?\nA: Rex " + s + "\",Customer no. 4711-" + s +
           ",https://example.org/login/" + s + ",\"Notes for account " + s +
           ", opened 2021; renew yearly.\"\n";
  }
  return csv;
}

void BM_CsvImportMemory(benchmark::State& state) {
  if (!csvbench::EnsureCrypto(state)) return;
  UseSecretPool();
  const std::string folder = csvbench::MakeFolder("tulmora_csv_import_memory_bench");
  const std::string csv_path = folder + "/in.csv";
  {
    const std::string csv = MemoryCsv(kMemoryRows);
    std::ofstream out(csv_path, std::ios::binary);
    out << csv;
  }
  double kept = 0, peak = 0, undo = 0, file = 0;
  int round = 0;
  for (auto _ : state) {
    auto store = std::make_unique<csvbench::NewDatabase>();
    if (!store->Create(folder, "target" + std::to_string(round++))) {
      state.SkipWithError("cannot make the database");
      break;
    }
    csvbench::SilentImportHost host(kImportAnswerUpdateAll);
    const long long start = StatusBytes("VmRSS");
    ResetPeak();
    const CsvImportResult r = ImportCsvFile(csv_path.c_str(), store->Target(), host);
    const long long after = StatusBytes("VmRSS");
    const long long high = StatusBytes("VmHWM");
    if (r.added != kMemoryRows) {
      state.SkipWithError("the import did not take every row");
      break;
    }
    std::size_t held = 0;
    if (const UndoAction* a = store->history.UndoList().head()) {
      if (a->before.head() != nullptr && a->before.head()->batch) {
        held = a->before.head()->batch->BytesHeld();
      }
    }
    std::error_code ec;
    const std::string index = store->data.substr(0, store->data.size() - 4) + ".ehx";
    const double files = static_cast<double>(std::filesystem::file_size(store->data, ec)) +
                         static_cast<double>(std::filesystem::file_size(index, ec));
    file += files / kMemoryRows;
    kept += static_cast<double>(after - start) / kMemoryRows;
    peak += static_cast<double>(high - start) / kMemoryRows;
    undo += static_cast<double>(held) / kMemoryRows;
    state.PauseTiming();
    store.reset();
    state.ResumeTiming();
  }
  const double iterations = static_cast<double>(state.iterations());
  if (iterations > 0) {
    state.counters["kept_per_row"] = kept / iterations;
    state.counters["peak_per_row"] = peak / iterations;
    state.counters["undo_per_row"] = undo / iterations;
    state.counters["file_per_row"] = file / iterations;
  }
  csvbench::RemoveFolder(folder);
}

BENCHMARK(BM_CsvImportMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
