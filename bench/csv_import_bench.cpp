// The CSV import of 10,000 rows of eight realistic fields, beside its floor:
// the same records sealed (in batches spread over threads) and written in
// one crash-safe save with its MAC, as creating them in one save costs.
//   BM_CsvImportIntoEmpty: 10,000 new rows into an empty database.
//   BM_CsvImportUpdateAll: 10,000 rows into a database of 10,000, 1,000 of
//     them titles already stored, answered "Update all entries without
//     prompting".
//   BM_CsvImportThroughWindow: the program's File > Import of the same
//     10,000 rows into an empty database open in a document window (its
//     undo history, grid, access log, status window and event monitor,
//     the events running), beside BM_CsvImportIntoEmpty's road run on the
//     same rows in the same iteration. Needs a display (DISPLAY; Xvfb).
// Counters: floor_ms (the floor's wall time), x_floor (import / floor);
// bench_ms and x_bench (the window's import / the import without window).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "bench/bench_main_window.h"
#include "bench/csv_bench_support.h"
#include "bench/document_bench_support.h"
#include "document/open/open_database_file.h"
#include "document/window/crypt_db_document.h"
#include "document/window/open_documents.h"
#include "output/window/csv_commands.h"
#include "output/window/csv_document_commands.h"
#include "output/csv/csv_import.h"
#include "securedb/crypto/crypto_init.h"
#include "securedb/crypto/crypto_random.h"
#include "securedb/format/cell_batch.h"
#include "securedb/format/current_key.h"
#include "securedb/format/key_blob.h"
#include "securedb/format/record.h"
#include "securedb/format/v2_header.h"
#include "securedb/saving/commit/crash_safe_save.h"
#include "securedb/saving/integrity/database_mac.h"
#include "securedb/saving/integrity/object_database_open.h"
#include "securedb/undo/undo_history.h"

namespace {

constexpr int kRows = 10000;

using csvbench::Csv;
using csvbench::Texts;
using csvbench::WriteCsv;

// A new database that can be filled with records in one save.
struct Store : csvbench::NewDatabase {
  // Records first .. first + n - 1 written in one save, their cells sealed
  // in batches: the floor of storing them.
  bool WriteInOneSave(int first, int n, const std::string& tag) {
    CurrentKeyGuard guard(key);
    SetCellCompareIgnoreCase(true);
    BeginDatabaseSave(db->DataFile());
    SaveScope scope(db->DataFile());
    constexpr int kChunk = 1024;
    std::vector<unsigned char> cells;
    for (int start = first; start < first + n; start += kChunk) {
      const int m = std::min(kChunk, first + n - start);
      std::vector<std::string> texts;
      for (int i = start; i < start + m; ++i) {
        for (std::string& t : Texts(i, tag)) texts.push_back(std::move(t));
      }
      std::vector<const char*> at(texts.size());
      std::vector<std::uint32_t> lengths(texts.size());
      for (std::size_t k = 0; k < texts.size(); ++k) {
        at[k] = texts[k].c_str();
        lengths[k] = static_cast<std::uint32_t>(texts[k].size());
      }
      std::vector<int> whole(texts.size()), errors(texts.size());
      cells.resize(texts.size() * kCellSize);
      SealCellBatch(at.data(), lengths.data(), texts.size(), key, cells.data(), whole.data(),
                    errors.data());
      for (int r = 0; r < m; ++r) {
        InfoHog<DBString> record(db.get(), kCsvImportRecordFields);
        for (unsigned f = 0; f < 8; ++f) {
          record.SetField(f, cells.data() + (static_cast<std::size_t>(r) * 8 + f) * kCellSize,
                          kCellSize);
        }
        if (record.Write() != 0) return false;
      }
    }
    db->Flush();
    return scope.End() == 0;
  }
};

double Ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// stored: records already in the database (titles "Account i"); the CSV
// holds kRows rows, the first `overlap` of them titles already stored.
void RunImport(benchmark::State& state, int stored, int overlap) {
  if (!csvbench::EnsureCrypto(state)) return;
  const std::string folder = csvbench::MakeFolder("tulmora_csv_import_bench");
  const std::string csv_path = folder + "/in.csv";
  // Rows 0 .. overlap - 1 repeat stored titles; the rest are new.
  if (!WriteCsv(csv_path, Csv(stored - overlap, kRows, " Changed."))) {
    state.SkipWithError("cannot write the CSV");
    return;
  }
  double total_ms = 0, floor_ms = 0;
  int round = 0;
  for (auto _ : state) {
    auto store = std::make_unique<Store>();
    auto floor = std::make_unique<Store>();
    const std::string n = std::to_string(round++);
    if (!store->Create(folder, "target" + n) || !floor->Create(folder, "floor" + n) ||
        (stored > 0 && (!store->WriteInOneSave(0, stored, "") ||
                        !floor->WriteInOneSave(0, stored, "")))) {
      state.SkipWithError("cannot make the databases");
      break;
    }
    // Every stored title is answered "Update all".
    csvbench::SilentImportHost host(kImportAnswerUpdateAll);
    const auto t0 = std::chrono::steady_clock::now();
    const CsvImportResult r = ImportCsvFile(csv_path.c_str(), store->Target(), host);
    const double ms = Ms(std::chrono::steady_clock::now() - t0);
    if (r.added != kRows - overlap || r.updated != overlap) {
      state.SkipWithError("the import did not take every row");
      break;
    }
    // The floor: the same number of new records stored in one save.
    const auto f0 = std::chrono::steady_clock::now();
    if (!floor->WriteInOneSave(stored, kRows, "")) {
      state.SkipWithError("cannot write the floor");
      break;
    }
    floor_ms += Ms(std::chrono::steady_clock::now() - f0);
    total_ms += ms;
    state.SetIterationTime(ms / 1000.0);
    store.reset();
    floor.reset();
  }
  const double iterations = static_cast<double>(state.iterations());
  if (iterations > 0) {
    state.counters["floor_ms"] = floor_ms / iterations;
    state.counters["x_floor"] = floor_ms > 0 ? total_ms / floor_ms : 0;
  }
  csvbench::RemoveFolder(folder);
}

void BM_CsvImportIntoEmpty(benchmark::State& state) { RunImport(state, 0, 0); }

void BM_CsvImportThroughWindow(benchmark::State& state) {
  if (!csvbench::EnsureCrypto(state)) return;
  if (!benchsupport::StartGui()) {
    state.SkipWithError("no display (run under Xvfb)");
    return;
  }
  const std::string folder = csvbench::MakeFolder("tulmora_csv_window_bench");
  const std::string csv_path = folder + "/in.csv";
  if (!WriteCsv(csv_path, Csv(0, kRows, " Changed."))) {
    state.SkipWithError("cannot write the CSV");
    return;
  }
  const SecureBuffer key = benchsupport::FixedKey(0x4B, 7, 0x31);
  const std::string empty = benchsupport::MasterDatabase("import-empty", 0, key);
  benchsupport::BenchMainWindow* frame = benchsupport::MakeWindow();
  TheOpenDocumentList();
  double window_ms = 0, bench_ms = 0;
  int round = 0;
  for (auto _ : state) {
    const std::string path = benchsupport::WorkingCopy(empty, "import-empty");
    CryptDBDocument* document =
        path.empty() ? nullptr : OpenDocumentWindow(frame, path.c_str(), key, "bench");
    if (document == nullptr) {
      state.SkipWithError("cannot open the empty database");
      break;
    }
    benchsupport::Settle(300);
    CsvDocumentAccess access;
    FillCsvDocumentAccess(document, access);
    const auto t0 = std::chrono::steady_clock::now();
    const CsvImportResult r = ImportCsvFromFile(frame, &access, csv_path.c_str());
    const double ms = Ms(std::chrono::steady_clock::now() - t0);
    delete document;
    benchsupport::Settle(1200);  // the event monitor's closing pause
    if (r.added != kRows) {
      state.SkipWithError("the import did not take every row");
      break;
    }
    // The same rows by BM_CsvImportIntoEmpty's road.
    auto store = std::make_unique<Store>();
    if (!store->Create(folder, "bench" + std::to_string(round++))) {
      state.SkipWithError("cannot make the database");
      break;
    }
    csvbench::SilentImportHost host(kImportAnswerUpdateAll);
    const auto b0 = std::chrono::steady_clock::now();
    const CsvImportResult b = ImportCsvFile(csv_path.c_str(), store->Target(), host);
    bench_ms += Ms(std::chrono::steady_clock::now() - b0);
    if (b.added != kRows) {
      state.SkipWithError("the import without window did not take every row");
      break;
    }
    window_ms += ms;
    state.SetIterationTime(ms / 1000.0);
  }
  const double iterations = static_cast<double>(state.iterations());
  if (iterations > 0) {
    state.counters["bench_ms"] = bench_ms / iterations;
    state.counters["x_bench"] = bench_ms > 0 ? window_ms / bench_ms : 0;
  }
  frame->Destroy();
  wxTheApp->ProcessPendingEvents();
  csvbench::RemoveFolder(folder);
}
void BM_CsvImportUpdateAll(benchmark::State& state) { RunImport(state, kRows, 1000); }

BENCHMARK(BM_CsvImportIntoEmpty)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CsvImportThroughWindow)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CsvImportUpdateAll)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
