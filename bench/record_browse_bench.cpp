// Browsing and deleting in an open document of 10,000 records (the filter's
// cost against the rows it hides at 100,000): the grid
// filter as the user types a search text (the rows shown and hidden, the
// match count), the string search of the Find dialog over the whole
// database, and deleting one record as Delete Record does it (one
// crash-safe save with the deletion, the undo step, the access event and
// the new database MAC, its commit, then the grid row). Needs a display
// (DISPLAY; run under Xvfb). The database is made once in
// /tmp/tulmora-bench-documents/browse10000 and copied afresh for each run.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include <wx/app.h>
#include <wx/aui/tabmdi.h>
#include <wx/init.h>
#include <wx/srchctrl.h>

#include "bench/document_bench_support.h"
#include "document/commands/record_commands.h"
#include "document/grid/crypt_db_grid.h"
#include "document/open/open_database_file.h"
#include "document/search/record_search.h"
#include "document/window/crypt_db_document.h"
#include "document/window/details_pane.h"
#include "document/window/open_documents.h"
#include "securedb/crypto/crypto_init.h"
#include "securedb/format/current_key.h"
#include "securedb/format/db_definition.h"
#include "securedb/format/key_blob.h"
#include "securedb/format/record.h"
#include "securedb/format/v2_header.h"
#include "securedb/saving/integrity/database_mac.h"
#include "securedb/saving/integrity/object_database_open.h"

namespace {

SecureBuffer BrowseBenchKey() { return benchsupport::FixedKey(0x47, 11, 0x61); }

using benchsupport::StartGui;
using benchsupport::Text;

using benchsupport::MasterDatabase;
using benchsupport::Title;
using benchsupport::WorkingCopy;

// An open document over a fresh copy of the 10,000-record database.
struct OpenBench {
  wxAuiMDIParentFrame* frame = nullptr;
  CryptDBDocument* document = nullptr;
  SecureBuffer key = BrowseBenchKey();

  bool Open(benchmark::State& state, long n) {
    if (!StartGui()) {
      state.SkipWithError("no display (run under Xvfb)");
      return false;
    }
    const std::string master = MasterDatabase("browse", n, key);
    const std::string path = master.empty() ? master : WorkingCopy(master, "browse");
    if (path.empty()) {
      state.SkipWithError("cannot make the database");
      return false;
    }
    frame = new wxAuiMDIParentFrame(nullptr, wxID_ANY, "bench", wxDefaultPosition,
                                    wxSize(1000, 700));
    frame->Show();
    document = OpenDocumentWindow(frame, path.c_str(), key, "bench");
    if (document == nullptr) {
      state.SkipWithError("the open failed");
      return false;
    }
    frame->SetActiveChild(document);
    // The details pane's controls, as the event loop makes them once the
    // window is up: browsing updates them.
    document->details_pane->BuildControls();
    return true;
  }
  ~OpenBench() {
    delete document;
    if (frame != nullptr) frame->Destroy();
    if (wxTheApp != nullptr) wxTheApp->ProcessPendingEvents();
  }
};

// Typing a search text: each keystroke filters the grid anew (the text grows
// one character at a time), then the box is emptied again. One iteration is
// one keystroke.
void BM_FilterAsTyped(benchmark::State& state) {
  OpenBench bench;
  if (!bench.Open(state, state.range(0))) return;
  CryptDBDocument* document = bench.document;
  const wxString typed = "account 4711";
  size_t typed_length = 0;
  int matches = 0;
  for (auto _ : state) {
    typed_length = typed_length % typed.length() + 1;
    const auto start = std::chrono::steady_clock::now();
    document->search_box->ChangeValue(typed.Left(typed_length));
    document->ApplyFilter();
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    matches = document->grid_frame->FilterRows(typed.Left(typed_length), -1);
  }
  state.counters["last_matches"] = matches;
}

// The whole grid shown again after a text that hid every row but one, and
// hidden again: the two passes that move most rows.
void BM_FilterHideAndShowAll(benchmark::State& state) {
  OpenBench bench;
  if (!bench.Open(state, state.range(0))) return;
  CryptDBGrid* grid = bench.document->grid_frame;
  bool narrow = true;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    grid->FilterRows(narrow ? "account 4711 " : "", -1);
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    narrow = !narrow;
  }
}

// The filter's cost against the rows it hides, at the size the program
// claims: in one run, a text that every row holds ("account": nothing
// hidden) and one that about 1 % of the rows hold ("account 12": 98.9 %
// hidden), each applied after the other so that every pass changes the
// rows the other left, timed with the grid's repaint (wxWindow::Update).
// Counter "ratio" = the hiding pass's mean time / the showing one's (goal
// at most 3); "none_ms" and "most_ms" the means.
void BM_FilterHideMostOverNone(benchmark::State& state) {
  OpenBench bench;
  if (!bench.Open(state, state.range(0))) return;
  CryptDBGrid* grid = bench.document->grid_frame;
  grid->grid->SetFocus();
  double none_ms = 0, most_ms = 0;
  int shown_most = 0;
  auto timed = [&](const char* text, int* matches) {
    const auto start = std::chrono::steady_clock::now();
    *matches = grid->FilterRows(text, -1);
    grid->grid->Update();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
  };
  int all = 0;
  timed("account", &all);  // the first pass makes the row arrays
  for (auto _ : state) {
    const double most = timed("account 12", &shown_most);
    const double none = timed("account", &all);
    most_ms += most;
    none_ms += none;
    state.SetIterationTime((most + none) / 1000.0);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["none_ms"] = none_ms / n;
  state.counters["most_ms"] = most_ms / n;
  state.counters["ratio"] = none_ms > 0 ? most_ms / none_ms : 0;
  state.counters["shown_of_most"] = shown_most;
  state.counters["shown_of_none"] = all;
}

// The Find dialog's search over every record: a substring of the Notes.
void BM_FindSubstring(benchmark::State& state) {
  OpenBench bench;
  if (!bench.Open(state, state.range(0))) return;
  unsigned found = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    found = SearchDocumentRecords(bench.document, 5, "number 47", kSearchSubstring);
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  state.counters["found"] = found;
}

// Delete Record on one record, as the command does it after its question.
void BM_DeleteOneRecord(benchmark::State& state) {
  OpenBench bench;
  const long n = state.range(0);
  if (!bench.Open(state, n)) return;
  long serial = 0;
  for (auto _ : state) {
    const wxString title = wxString::FromUTF8(Title((serial++ * 37) % n));
    const auto start = std::chrono::steady_clock::now();
    const int deleted = DeleteRecordTitled(bench.document, title);
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    if (deleted != 1) {
      state.SkipWithError("the delete failed");
      break;
    }
  }
  state.counters["records"] = static_cast<double>(bench.document->grid_frame->CountFilledRows());
}

BENCHMARK(BM_FilterAsTyped)->Arg(10000)->Iterations(24)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterHideAndShowAll)
    ->Arg(10000)
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterHideMostOverNone)
    ->Arg(100000)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindSubstring)->Arg(10000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeleteOneRecord)->Arg(10000)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
