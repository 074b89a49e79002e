// The merge of another database (output/exchange/merge_database.h,
// MergeDatabaseFrom), without windows: the input gives the answers to
// titles that exist (up to the first "\x01" byte, as in csv_import_fuzz),
// then the heap of the other database's data file: the part after its
// static area, where the blocks lie.
//
// Two v1 pairs are made once per process by the tests' writer of v1
// databases, both with one fixed v1 key: the open database ("Bravo",
// "Delta") and the other one ("Alpha", "Bravo", "Charlie"). Each run
// starts the open database from a copy of its pristine files and writes
// the other data file as the other database's bytes up to its heap,
// followed by the input, with the file header's end of file set to match
// (its index stays the pristine one: the merge walks the data file). The
// open database is registered for crash-safe saves with an undo history,
// as a document holds it.
//
// Promises checked: no crash, hang, leak or over-read; the event monitor's
// gauge never passes its range; the other database's files are only read;
// a merge that ended before it started leaves the open database's files
// exactly as they were; after the merge the title index lists exactly the
// live records, each found under its own title, and the database holds the
// records it had plus the ones merged; the grid batch is ended; one Undo
// gives back exactly the records the database had before.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_import_host.h"
#include "fuzz/fuzz_support.h"
#include "output/exchange/merge_database.h"
#include "securedb/format/current_key.h"
#include "securedb/saving/commit/crash_safe_save.h"
#include "securedb/saving/integrity/database_mac.h"
#include "securedb/saving/integrity/integrity_check.h"
#include "securedb/saving/integrity/object_database_open.h"
#include "securedb/undo/undo_history.h"
#include "storage/gx_database.h"
#include "storage/gx_object_database.h"
#include "tests/securedb/v1_database_writer.h"

namespace {

struct Pair {
  std::string data, index;
  std::string data_bytes, index_bytes;
};

struct Template {
  Pair open, other;
  std::string other_prefix;  // the other data file up to its heap
  fuzz::RecordImage image;   // the open database's records
};

void MakePair(Pair& pair, const char* name, const std::vector<std::vector<std::string>>& records) {
  pair.data = fuzz::TempPath((std::string(name) + ".ehd").c_str());
  pair.index = fuzz::TempPath((std::string(name) + ".ehx").c_str());
  v1db::DatabaseWriter writer;
  std::string why;
  if (!writer.Create(pair.data, fuzz::FixedV1Key(), &why) || !writer.WriteSettings()) {
    fuzz::Fail("cannot make a v1 database");
  }
  for (std::vector<std::string> r : records) {
    r.resize(8);
    if (!writer.AddRecord(v1db::TextRecord(r))) fuzz::Fail("cannot add a v1 record");
  }
  if (!writer.Close()) fuzz::Fail("cannot close a v1 database");
  pair.data_bytes = fuzz::ReadFile(pair.data);
  pair.index_bytes = fuzz::ReadFile(pair.index);
}

const Template& TheTemplate() {
  static Template* t = nullptr;
  if (t != nullptr) return *t;
  t = new Template;
  MakePair(t->open, "vault", {{"Bravo", "old user", "old pw", "prev", "", "", "", "old"}, {"Delta", "d"}});
  MakePair(t->other, "other",
           {{"Alpha", "a", "pa"}, {"Bravo", "new user", "", "", "", "", "", "new notes"}, {"Charlie", "c"}});
  gxDatabase f;
  if (f.Open(t->other.data.c_str(), 0) != 0) fuzz::Fail("cannot open the other database");
  t->other_prefix = t->other.data_bytes.substr(0, static_cast<std::size_t>(f.GetHeapStart()));
  f.Close();
  UString error;
  std::unique_ptr<gxObjectDatabase> db(
      OpenObjectDatabase(t->open.data.c_str(), t->open.index.c_str(), 0, error));
  if (!db) fuzz::Fail("cannot open the template database");
  t->image = fuzz::ReadRecordImage(db.get(), fuzz::FixedV1Key());
  db->Close();
  return *t;
}

int CountRecord(void* count, std::int64_t, std::int64_t, const unsigned char*, std::uint32_t) {
  ++*static_cast<long*>(count);
  return 0;
}

// The index lists exactly the live records, each under its own title.
void CheckIndex(gxObjectDatabase* db, const fuzz::RecordImage& image) {
  long checked = 0, mismatches = 0;
  const int r = CheckIndexConsistency(db, fuzz::FixedV1Key(), checked, mismatches);
  if (r != 1 || mismatches != 0) fuzz::Fail("a record is not found under its title");
  long live = 0;
  UString message;
  if (ForEachDatabaseObject(db->DataFile(), CountRecord, &live, message) != 0 ||
      live != static_cast<long>(image.size())) {
    fuzz::Fail("the title index does not list every live record");
  }
}

// Says on stderr which records of now are new or differ from those of was.
void Differences(const fuzz::RecordImage& now, const fuzz::RecordImage& was) {
  for (const auto& [title, texts] : now) {
    const auto it = was.find(title);
    if (it == was.end() || it->second != texts) {
      std::fprintf(stderr, "fuzz: record \"%s\" (%zu members) is new or changed\n", title.c_str(),
                   texts.size());
    }
  }
  for (const auto& [title, texts] : was) {
    if (now.count(title) == 0) std::fprintf(stderr, "fuzz: record \"%s\" is gone\n", title.c_str());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Template& t = TheTemplate();
  const SecureBuffer& key = fuzz::FixedV1Key();
  if (size > 200000) return 0;
  const fuzz::ScriptedInput in = fuzz::ReadScriptedInput(data, size);
  const std::string& heap = in.file;

  std::string other = t.other_prefix + heap;
  const std::uint64_t eof = other.size();
  for (int i = 0; i < 8; ++i) other[8 + i] = static_cast<char>((eof >> (8 * i)) & 0xFF);
  fuzz::WriteFile(t.other.data, other.data(), other.size());
  fuzz::WriteFile(t.other.index, t.other.index_bytes.data(), t.other.index_bytes.size());
  fuzz::WriteFile(t.open.data, t.open.data_bytes.data(), t.open.data_bytes.size());
  fuzz::WriteFile(t.open.index, t.open.index_bytes.data(), t.open.index_bytes.size());

  fuzz::RegisteredDatabase db(t.open.data, t.open.index, key);
  UndoHistory history;
  int logged = 0;
  MergeTarget target;
  target.db = db.get();
  target.key = &key;
  target.history = &history;
  target.log_merge = [&logged] { ++logged; };
  fuzz::ScriptedHost host(in.answers, in.stop_after);
  const MergeResult r = MergeDatabaseFrom(t.other.data.c_str(), target, host);

  if (fuzz::ReadFile(t.other.data) != other || fuzz::ReadFile(t.other.index) != t.other.index_bytes) {
    fuzz::Fail("the merge changed the other database");
  }
  if (host.Batch() != 0) fuzz::Fail("the grid batch was not ended");
  if (history.OpenAction() != nullptr) fuzz::Fail("the merge's undo action was left open");
  if ((r.end == kMergeCompleted) != (logged == 1) || logged > 1) {
    fuzz::Fail("the merge event was not logged once for a merge that ran to its end");
  }
  db->Flush();
  if (r.end == kMergeNotStarted) {
    if (r.merged != 0 || r.updated != 0 || history.UndoList().Count() != 0 ||
        fuzz::ReadFile(t.open.data) != t.open.data_bytes ||
        fuzz::ReadFile(t.open.index) != t.open.index_bytes) {
      fuzz::Fail("a merge that did not start changed the database");
    }
  }
  const fuzz::RecordImage after = fuzz::ReadRecordImage(db.get(), key);
  CheckIndex(db.get(), after);
  if (after.size() != t.image.size() + static_cast<std::size_t>(r.merged)) {
    fuzz::Fail("the database does not hold its records plus the ones merged");
  }
  for (const auto& [title, texts] : t.image) {
    if (fuzz::FindTitle(after, title) == after.end()) fuzz::Fail("a record the database had is gone");
  }
  if (history.UndoList().Count() > 1) fuzz::Fail("one merge made more than one undo action");
  if (history.UndoList().Count() == 0 && after != t.image) {
    Differences(after, t.image);
    std::fprintf(stderr, "fuzz: merge ended %d, merged %d, updated %d\n", r.end, r.merged, r.updated);
    fuzz::Fail("the database changed without an undo action");
  }
  if (history.UndoList().Count() == 1) {
    fuzz::UndoInOneSave(db.get(), history, key, "the merge cannot be undone");
    const fuzz::RecordImage back = fuzz::ReadRecordImage(db.get(), key);
    CheckIndex(db.get(), back);
    if (back != t.image) {
      Differences(back, t.image);
      std::fprintf(stderr, "fuzz: merge ended %d, merged %d, updated %d\n", r.end, r.merged, r.updated);
      fuzz::Fail("the undo did not give back the records the database had");
    }
  }
  return 0;
}
