// CSV export and import of whole databases: the time per record for 1,000
// and 10,000 records. The export is measured beside its floor (floor_ms):
// the title index walked and every field of every record opened through
// RecordTexts, the batch road the export reads through. The import keeps
// one crash-safe save and one undo action for all rows and looks each
// title up in the index, so its time per record grows only with the
// index's depth, not with the number of records.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "bench/csv_bench_support.h"
#include "output/csv/csv_export.h"
#include "output/csv/csv_import.h"
#include "securedb/crypto/crypto_init.h"
#include "securedb/crypto/crypto_random.h"
#include "securedb/format/current_key.h"
#include "securedb/format/key_blob.h"
#include "securedb/format/record.h"
#include "securedb/format/record_texts.h"
#include "securedb/format/v2_header.h"
#include "securedb/saving/commit/crash_safe_save.h"
#include "securedb/saving/integrity/database_mac.h"
#include "securedb/saving/integrity/object_database_open.h"
#include "securedb/undo/undo_history.h"

namespace {

// A new database, filled with typical records or read by the export.
struct BenchStore : csvbench::NewDatabase {
  // n records of typical texts, written in one save.
  bool Fill(int n) {
    CurrentKeyGuard guard(key);
    BeginDatabaseSave(db->DataFile());
    bool ok = true;
    for (int i = 0; i < n && ok; ++i) {
      const std::string s = std::to_string(i);
      const std::string texts[8] = {"Account " + s,
                                    "user" + s + "@example.org",
                                    "p4ss,w\"rd-" + s,
                                    "",
                                    "Q: first pet?\nA: Rex " + s,
                                    "Customer no. " + s,
                                    "https://example.org/login/" + s,
                                    "Notes for account " + s};
      InfoHog<DBString> r(db.get(), 8);
      for (unsigned f = 0; f < 8; ++f) {
        if (!texts[f].empty()) SetRecordFieldText(r, f, texts[f].c_str());
      }
      ok = r.Save(1) == 1;
    }
    db->Flush();
    return EndDatabaseSave(db->DataFile()) == 0 && ok;
  }

  CsvExportSource Source() {
    CsvExportSource s;
    s.db = db.get();
    s.key = &key;
    s.labels = DefaultCsvLabels();
    return s;
  }
};

// The title index walked and fields 0..7 of every record opened through
// RecordTexts; the best of three, in ms.
double ExportFloorMs(BenchStore& store, int n) {
  double best = 0;
  for (int round = 0; round < 3; ++round) {
    const auto start = std::chrono::steady_clock::now();
    CurrentKeyGuard guard(store.key);
    std::vector<std::int64_t> addresses;
    addresses.reserve(static_cast<std::size_t>(n));
    gxBtree* tree = store.db->Index(0);
    InfoHogKey<DBString> key, compare;
    for (int more = tree->FindFirst(key, 1); more == 1; more = tree->FindNext(key, compare)) {
      addresses.push_back(key.ObjectAddress());
    }
    RecordTexts texts;
    texts.Read(store.db.get(), addresses.data(), addresses.size(), 8, store.key);
    benchmark::DoNotOptimize(texts.RowCount());
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    best = round == 0 ? ms : std::min(best, ms);
  }
  return best;
}

void BM_CsvExport(benchmark::State& state) {
  if (!csvbench::EnsureCrypto(state)) return;
  const int n = static_cast<int>(state.range(0));
  const std::string folder = csvbench::MakeFolder("tulmora_csv_bench");
  {
    BenchStore store;
    if (!store.Create(folder, "source") || !store.Fill(n)) {
      state.SkipWithError("cannot make the database");
      csvbench::RemoveFolder(folder);
      return;
    }
    csvbench::SilentImportHost host(kImportAnswerSkip);
    const std::string out = folder + "/export.csv";
    state.counters["floor_ms"] = ExportFloorMs(store, n);
    for (auto _ : state) {
      gxDList<LEInt64> list;
      const int total = PrepareCsvExportList(store.Source(), list, host);
      if (WriteCsvExport(out.c_str(), store.Source(), list, total, {}, host) != n) {
        state.SkipWithError("export failed");
        break;
      }
    }
    state.SetItemsProcessed(state.iterations() * n);
  }
  csvbench::RemoveFolder(folder);
}

void BM_CsvImport(benchmark::State& state) {
  if (!csvbench::EnsureCrypto(state)) return;
  const int n = static_cast<int>(state.range(0));
  const std::string folder = csvbench::MakeFolder("tulmora_csv_bench");
  const std::string csv = folder + "/export.csv";
  {
    BenchStore source;
    csvbench::SilentImportHost host(kImportAnswerSkip);
    gxDList<LEInt64> list;
    if (!source.Create(folder, "source") || !source.Fill(n) ||
        WriteCsvExport(csv.c_str(), source.Source(), list,
                       PrepareCsvExportList(source.Source(), list, host), {}, host) != n) {
      state.SkipWithError("cannot make the export");
      csvbench::RemoveFolder(folder);
      return;
    }
  }
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto store = std::make_unique<BenchStore>();
    const bool made = store->Create(folder, "target" + std::to_string(round++));
    state.ResumeTiming();
    if (!made) {
      state.SkipWithError("cannot make the target database");
      break;
    }
    csvbench::SilentImportHost host(kImportAnswerSkip);
    const CsvImportResult r = ImportCsvFile(csv.c_str(), store->Target(), host);
    if (r.added != n) {
      state.SkipWithError("import failed");
      break;
    }
    state.PauseTiming();
    store.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
  csvbench::RemoveFolder(folder);
}

BENCHMARK(BM_CsvExport)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CsvImport)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
