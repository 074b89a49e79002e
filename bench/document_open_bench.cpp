// Opening a database into a document window: the integrity check (MAC and
// index against the records), every record's cells opened into the grid,
// and the index check, above the key derivation (the key blob is given).
// Needs a display (DISPLAY; run under Xvfb). Databases of 1k, 10k and 100k
// records of realistic fields are made once in /tmp/tulmora-bench-documents
// and kept for later runs.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <wx/app.h>
#include <wx/aui/tabmdi.h>
#include <wx/init.h>
#include <wx/utils.h>

#include "bench/document_bench_support.h"
#include "document/document_settings.h"
#include "document/grid/crypt_db_grid.h"
#include "document/open/open_database_file.h"
#include "document/window/crypt_db_document.h"
#include "document/window/open_documents.h"
#include "securedb/crypto/crypto_init.h"
#include "securedb/format/current_key.h"
#include "securedb/format/db_definition.h"
#include "securedb/format/key_blob.h"
#include "securedb/format/record.h"
#include "securedb/format/v2_header.h"
#include "securedb/saving/commit/crash_safe_save.h"
#include "securedb/saving/integrity/database_mac.h"
#include "securedb/saving/integrity/object_database_open.h"

namespace {

SecureBuffer BenchKey() { return benchsupport::FixedKey(0x5A, 3, 0x11); }

using benchsupport::StartGui;
using benchsupport::Text;


void BM_OpenDatabaseIntoGrid(benchmark::State& state) {
  if (!StartGui()) {
    state.SkipWithError("no display (run under Xvfb)");
    return;
  }
  const long n = state.range(0);
  const SecureBuffer key = BenchKey();
  const std::string path = benchsupport::MasterDatabase("records", n, key);
  if (path.empty()) {
    state.SkipWithError("cannot make the database");
    return;
  }
  auto* frame = new wxAuiMDIParentFrame(nullptr, wxID_ANY, "bench", wxDefaultPosition, wxSize(1000, 700));
  frame->Show();
  // The program's settings are read at start-up, before any opening.
  TheOpenDocumentList();
  // The main window is up and painted before a database is opened into it,
  // as in the program: its first layout and paint are not the opening's.
  for (int i = 0; i < 20; ++i) {
    wxTheApp->ProcessPendingEvents();
    wxYield();
    wxMilliSleep(5);
  }
  double memory = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    CryptDBDocument* document = OpenDocumentWindow(frame, path.c_str(), key, "bench");
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    if (document == nullptr) {
      state.SkipWithError("the open failed");
      break;
    }
    if (document->grid_frame->CountFilledRows() != n) state.SkipWithError("rows missing");
    memory = static_cast<double>(document->grid_frame->Table()->MemoryBytes());
    delete document;
  }
  state.counters["grid_bytes"] = memory;
  state.counters["grid_bytes_per_record"] = memory / static_cast<double>(n);
  frame->Destroy();
  wxTheApp->ProcessPendingEvents();
}

// 10,000 records first: the first database opened in a process pays for
// what the program does once (fresh memory, the toolkit's first use of the
// document's controls), as a user's first opening does.
BENCHMARK(BM_OpenDatabaseIntoGrid)
    ->Arg(10000)
    ->Arg(1000)
    ->Arg(100000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
