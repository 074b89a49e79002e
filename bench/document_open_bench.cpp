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
#include "securedb/saving/crash_safe_save.h"
#include "securedb/saving/database_mac.h"
#include "securedb/saving/object_database_open.h"

namespace {

SecureBuffer BenchKey() { return benchsupport::FixedKey(0x5A, 3, 0x11); }

using benchsupport::StartGui;
using benchsupport::Text;

// The database of n records, made on first use.
std::string Database(long n, const SecureBuffer& key) {
  const std::string folder = "/tmp/tulmora-bench-documents";
  mkdir(folder.c_str(), 0700);
  const std::string data = folder + "/records" + std::to_string(n) + ".ehd";
  const std::string index = folder + "/records" + std::to_string(n) + ".ehx";
  struct stat st;
  if (stat(data.c_str(), &st) == 0 && stat(index.c_str(), &st) == 0) return data;
  UString error;
  std::unique_ptr<gxObjectDatabase> db(OpenObjectDatabase(data.c_str(), index.c_str(), 2, error));
  if (!db) return std::string();
  V2Header header;
  header.InitNew();
  std::memcpy(header.database_id, KeyBlobDatabaseId(key), sizeof(header.database_id));
  WriteV2Header(db->DataFile(), header);
  CurrentKeyGuard scope(key);
  DBDefinition definition;
  definition.config.SetCheckText("records");
  for (int i = 0; i < 8; ++i) definition.config.SetFieldName(i, DBDefinition::DefaultFieldName(i));
  definition.config.WriteAndFlush(db->DataFile(), 1);
  for (long r = 0; r < n; ++r) {
    InfoHog<DBString> record(db.get(), 8);
    const std::string fields[8] = {Text("Account ", r, 24),  Text("user", r, 18),
                                   Text("P", r, 16),         std::string(),
                                   std::string(),            Text("Number ", r, 20),
                                   "https://www.example.com/login/" + Text("", r, 15),
                                   Text("Notes about this account ", r, 100)};
    for (unsigned i = 0; i < 8; ++i) {
      if (fields[i].empty()) {
        DBString empty;
        record.SetCell(i, empty);
      } else {
        SetRecordFieldText(record, i, fields[i].c_str());
      }
    }
    record.Write();
  }
  UString message;
  WriteDatabaseMAC(db->DataFile(), key, message);
  db->Close();
  return data;
}

void BM_OpenDatabaseIntoGrid(benchmark::State& state) {
  if (!StartGui()) {
    state.SkipWithError("no display (run under Xvfb)");
    return;
  }
  const long n = state.range(0);
  const SecureBuffer key = BenchKey();
  const std::string path = Database(n, key);
  if (path.empty()) {
    state.SkipWithError("cannot make the database");
    return;
  }
  auto* frame = new wxAuiMDIParentFrame(nullptr, wxID_ANY, "bench", wxDefaultPosition, wxSize(1000, 700));
  frame->Show();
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

BENCHMARK(BM_OpenDatabaseIntoGrid)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
