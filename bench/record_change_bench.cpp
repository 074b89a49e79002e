// Adding and changing one record in an open document of 10,000 records, as
// the Add Record and Edit Record dialogs do it: the cells sealed, one
// crash-safe save with the record, its index key, the undo step, the access
// event and the new database MAC, its commit (the fsyncs), then the grid
// row. Needs a display (DISPLAY; run under Xvfb). The database is made once
// in /tmp/tulmora-bench-documents/changes10000 and copied afresh for each
// run.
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

#include "bench/document_bench_support.h"
#include "document/edit/record_dialog_changes.h"
#include "document/grid/crypt_db_grid.h"
#include "document/open/open_database_file.h"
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
#include "storage/program_message.h"

namespace {

SecureBuffer ChangeBenchKey() { return benchsupport::FixedKey(0x3C, 5, 0x21); }

using benchsupport::StartGui;
using benchsupport::Text;

using benchsupport::MasterDatabase;
using benchsupport::WorkingCopy;

RecordTexts NewRecord(long n) {
  RecordTexts texts;
  texts[0] = wxString::FromUTF8(Text("New account ", n, 24));
  texts[1] = "someone@example.com";
  texts[2] = "Xk8#pL2q-77";
  texts[6] = "https://www.example.com/new";
  texts[7] = "Typed into the Add Record dialog.";
  return texts;
}

enum class Change { kAdd, kEdit };

void RunChange(benchmark::State& state, Change change) {
  if (!StartGui()) {
    state.SkipWithError("no display (run under Xvfb)");
    return;
  }
  const long n = state.range(0);
  const SecureBuffer key = ChangeBenchKey();
  const std::string master = MasterDatabase("changes", n, key);
  const std::string path = master.empty() ? master : WorkingCopy(master, "changes");
  if (path.empty()) {
    state.SkipWithError("cannot make the database");
    return;
  }
  auto* frame = new wxAuiMDIParentFrame(nullptr, wxID_ANY, "bench", wxDefaultPosition,
                                        wxSize(1000, 700));
  frame->Show();
  CryptDBDocument* document = OpenDocumentWindow(frame, path.c_str(), key, "bench");
  if (document == nullptr) {
    state.SkipWithError("the open failed");
    frame->Destroy();
    return;
  }
  // The details pane's controls, as the event loop makes them once the
  // window is up: each change shows its record there.
  document->details_pane->BuildControls();
  long serial = 0;
  for (auto _ : state) {
    ++serial;
    if (change == Change::kAdd) {
      RecordTexts texts = NewRecord(serial);
      const auto start = std::chrono::steady_clock::now();
      const int added = AddRecordFromTexts(document, texts);
      const auto end = std::chrono::steady_clock::now();
      state.SetIterationTime(std::chrono::duration<double>(end - start).count());
      if (added != 1) {
        state.SkipWithError("the add failed");
        break;
      }
    } else {
      // The record the dialog loaded, and the form's texts with a new
      // username and password, as Save in Edit Record has them.
      document->InstallKey();
      InfoHog<DBString> loaded(document->Database(), 8);
      if (!loaded.FindByTitle(wxString::FromUTF8(Text("Account ", (serial * 37) % n, 24)))) {
        state.SkipWithError("record not found");
        break;
      }
      InfoHog<DBString> edited(nullptr, 8);
      edited.CopyFrom(loaded, 1);
      RecordTexts texts;
      for (unsigned i = 0; i < 8; ++i) {
        SecureBuffer text;
        if (GetRecordFieldText(loaded, i, text) == kCellHasText) {
          texts[i] = wxString::FromUTF8(reinterpret_cast<const char*>(text.data()), text.length());
        }
      }
      texts[1] = "changed-user-" + std::to_string(serial);
      texts[2] = "new password " + std::to_string(serial);
      const auto start = std::chrono::steady_clock::now();
      SealRecordTexts(edited, texts);
      const bool same = RecordHoldsTexts(loaded, texts);
      const RecordUpdate result = UpdateRecordFromDialog(document, edited, loaded, texts[0]);
      const auto end = std::chrono::steady_clock::now();
      state.SetIterationTime(std::chrono::duration<double>(end - start).count());
      if (same || result != RecordUpdate::kSaved) {
        state.SkipWithError("the change failed");
        break;
      }
    }
  }
  state.counters["records"] = static_cast<double>(document->grid_frame->CountFilledRows());
  delete document;
  frame->Destroy();
  wxTheApp->ProcessPendingEvents();
}

void BM_AddOneRecord(benchmark::State& state) { RunChange(state, Change::kAdd); }
void BM_ChangeOneRecord(benchmark::State& state) { RunChange(state, Change::kEdit); }

BENCHMARK(BM_AddOneRecord)->Arg(10000)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChangeOneRecord)
    ->Arg(10000)
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
