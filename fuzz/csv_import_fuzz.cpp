// The whole CSV import into a database (output/csv/csv_import.h,
// ImportCsvFile), without windows: the input gives the answers to titles
// that exist (up to the first "\x01" byte; see fuzz_import_host.h: one byte
// per question; a first byte 0xFF instead asks the import to stop after as
// many event loop runs as the second byte says), then the CSV file.
//
// The database is a v2 pair made once per process by the program's
// writers (three records: "Bank", "mail", "Zoo"); each run starts from a
// copy of its pristine files, opens it as a document does (registered for
// crash-safe saves, the database MAC rewritten after each save, an undo
// history), imports, checks, undoes the import and checks again.
//
// Promises checked: no crash, hang, leak or over-read; the event monitor's
// gauge never passes its range; no more rows read than the file has lines;
// after the import the database checks as intact (its MAC matches and the
// title index lists exactly its records) and holds the records it had plus
// the ones added; the grid batch is ended; one Undo gives back exactly the
// records the database had before, again intact (and without an undo
// action nothing changed at all).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_import_host.h"
#include "fuzz/fuzz_support.h"
#include "output/csv/csv_import.h"
#include "securedb/format/current_key.h"
#include "securedb/saving/commit/crash_safe_save.h"
#include "securedb/saving/integrity/database_mac.h"
#include "securedb/saving/integrity/integrity_check.h"
#include "securedb/saving/integrity/object_database_open.h"
#include "securedb/undo/undo_history.h"
#include "storage/gx_object_database.h"

namespace {

struct Template {
  std::string data, index, csv;
  std::string data_bytes, index_bytes;
  fuzz::RecordImage image;
};

const Template& TheTemplate() {
  static Template* t = nullptr;
  if (t != nullptr) return *t;
  t = new Template;
  t->data = fuzz::TempPath("vault.ehd");
  t->index = fuzz::TempPath("vault.ehx");
  t->csv = fuzz::TempPath("import.csv");
  fuzz::MakeRecordDatabase(t->data, t->index);
  t->data_bytes = fuzz::ReadFile(t->data);
  t->index_bytes = fuzz::ReadFile(t->index);
  UString error;
  std::unique_ptr<gxObjectDatabase> db(OpenObjectDatabase(t->data.c_str(), t->index.c_str(), 0, error));
  if (!db) fuzz::Fail("cannot open the template database");
  t->image = fuzz::ReadRecordImage(db.get(), fuzz::FixedKeyBlob());
  db->Close();
  WipeCurrentDatabaseKey();
  return *t;
}

void CheckIntact(gxObjectDatabase* db, const char* when) {
  UString message;
  if (CheckDatabaseIntegrity(db, fuzz::FixedKeyBlob(), message) != 0) {
    std::fprintf(stderr, "fuzz: %s: %s\n", when, message.c_str());
    fuzz::Fail("the database does not check as intact");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Template& t = TheTemplate();
  const SecureBuffer& key = fuzz::FixedKeyBlob();
  if (size > 100000) return 0;
  const fuzz::ScriptedInput in = fuzz::ReadScriptedInput(data, size);
  const std::string& csv = in.file;
  // At most one row per line, whether lines end in LF, CR LF or CR alone.
  std::size_t lines = 1;
  for (char c : csv) lines += c == '\n' || c == '\r';

  fuzz::WriteFile(t.data, t.data_bytes.data(), t.data_bytes.size());
  fuzz::WriteFile(t.index, t.index_bytes.data(), t.index_bytes.size());
  fuzz::WriteFile(t.csv, csv.data(), csv.size());

  fuzz::RegisteredDatabase db(t.data, t.index, key);
  UndoHistory history;
  {
    CsvImportTarget target;
    target.db = db.get();
    target.key = &key;
    target.labels = DefaultCsvLabels();
    target.history = &history;
    fuzz::ScriptedHost host(in.answers, in.stop_after);
    const CsvImportResult r = ImportCsvFile(t.csv.c_str(), target, host);
    if (r.rows < 0 || static_cast<std::size_t>(r.rows) > lines) fuzz::Fail("more rows than lines");
    if (r.added < 0 || r.updated < 0 || r.added + r.updated > r.rows) {
      fuzz::Fail("more records added and updated than rows read");
    }
    if (host.Batch() != 0) fuzz::Fail("the grid batch was not ended");
    if (history.OpenAction() != nullptr) fuzz::Fail("the import's undo action was left open");
    CheckIntact(db.get(), "after the import");
    const fuzz::RecordImage after = fuzz::ReadRecordImage(db.get(), key);
    if (after.size() != t.image.size() + static_cast<std::size_t>(r.added)) {
      fuzz::Fail("the database does not hold its records plus the ones added");
    }
    // Titles compare ignoring ASCII case: an update may change a title's
    // case.
    for (const auto& [title, texts] : t.image) {
      if (fuzz::FindTitle(after, title) == after.end()) fuzz::Fail("a record the database had is gone");
    }
    if (history.UndoList().Count() == 0 && after != t.image) {
      fuzz::Fail("the database changed without an undo action");
    }
  }
  if (history.UndoList().Count() > 1) fuzz::Fail("one import made more than one undo action");
  if (history.UndoList().Count() == 1) {
    fuzz::UndoInOneSave(db.get(), history, key, "the import cannot be undone");
    CheckIntact(db.get(), "after the undo");
    if (fuzz::ReadRecordImage(db.get(), key) != t.image) {
      fuzz::Fail("the undo did not give back the records the database had");
    }
  }
  return 0;
}
