// The records of a database (storage/info_hog.h read through
// securedb/format/record.h, the walk of securedb/saving/integrity/database_mac.h, the checks of
// securedb/saving/integrity/integrity_check.h and the index rebuild of
// securedb/repair/index_rebuild.h): the input is the heap of a v2 data file, the
// part after its static area where the record blocks lie. It is put behind
// the static area of a database made once by the program's writers (a v2
// header for a fixed key, three records) with the file header's end of file
// set to match, next to that database's index. With the fixed key current
// the database is opened read-only and checked as an open checks it
// (CheckDatabaseIntegrity), the index compared with the data
// (CheckIndexConsistency, CompareIndexToData), every live record walked
// (ForEachDatabaseObject) and read with its fields opened, and a new index
// built from the records (BuildIndexFromData).
//
// Each run first seals the file with a database MAC for the heap given
// (WriteDatabaseMAC), so that the check goes on to the index.
//
// Promises checked: no crash, hang or over-read; the program's own database
// checks as intact.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "securedb/saving/integrity/address_list.h"
#include "securedb/saving/commit/crash_safe_save.h"
#include "securedb/format/current_key.h"
#include "securedb/saving/integrity/database_mac.h"
#include "securedb/repair/index_rebuild.h"
#include "securedb/saving/integrity/integrity_check.h"
#include "securedb/format/key_blob.h"
#include "securedb/saving/integrity/object_database_open.h"
#include "securedb/format/record.h"
#include "securedb/format/record_fields.h"
#include "securedb/format/static_area.h"
#include "securedb/format/v2_header.h"
#include "storage/gx_object_database.h"
#include "storage/info_hog.h"
#include "storage/ustring.h"

namespace {

struct Template {
  std::string data, index, rebuild;
  std::string prefix;       // file bytes up to the heap start
  std::string index_bytes;  // a one-tree index of the template's records
};

const Template& TheTemplate() {
  static Template* t = nullptr;
  if (t != nullptr) return *t;
  t = new Template;
  t->data = fuzz::TempPath("vault.ehd");
  t->index = fuzz::TempPath("vault.ehx");
  t->rebuild = fuzz::TempPath("vault.ehx.rebuild");
  const SecureBuffer& key = fuzz::FixedKeyBlob();
  if (SetCurrentDatabaseKey(key) != 1) fuzz::Fail("cannot set the key");
  SetCellCompareIgnoreCase(true);
  {
    fuzz::MakeRecordDatabase(t->data, t->index);
    UString error;
    std::unique_ptr<gxObjectDatabase> db(
        OpenObjectDatabase(t->data.c_str(), t->index.c_str(), 2, error));
    if (!db) fuzz::Fail("cannot open the database");
    // A one-tree index keeps each run's files small.
    InfoHog<DBString> record(db.get(), 1);
    if (BuildIndexFromData(record, t->rebuild.c_str(), 1) != 1) fuzz::Fail("cannot build the index");
    const std::int64_t heap_start = db->DataFile()->GetHeapStart();
    if (db->Close() != 0) fuzz::Fail("cannot close the database");
    const std::string bytes = fuzz::ReadFile(t->data);
    t->prefix = bytes.substr(0, static_cast<std::size_t>(heap_start));
  }
  t->index_bytes = fuzz::ReadFile(t->rebuild);
  fuzz::RemoveFile(t->rebuild);
  // The program's own database with that index checks as intact.
  fuzz::WriteFile(t->index, t->index_bytes.data(), t->index_bytes.size());
  UString error, message;
  std::unique_ptr<gxObjectDatabase> db(OpenObjectDatabase(t->data.c_str(), t->index.c_str(), 0, error));
  if (!db || CheckDatabaseIntegrity(db.get(), key, message) != 0) {
    fuzz::Fail("the program's own database does not check as intact");
  }
  db->Close();
  return *t;
}

int ReadEachRecord(void* store, std::int64_t, std::int64_t object_address, const unsigned char*,
                   std::uint32_t) {
  InfoHog<DBString> r(static_cast<gxObjectDatabase*>(store), 1);
  if (r.ReadAt(object_address) == 1) {
    for (unsigned i = 0; i < r.FieldCount(); ++i) {
      SecureBuffer text;
      GetRecordFieldText(r, i, text);
    }
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Template& t = TheTemplate();
  std::string file = t.prefix;
  file.append(reinterpret_cast<const char*>(data), size);
  // The end of file (header offset 8) follows the heap.
  const std::uint64_t eof = file.size();
  for (int i = 0; i < 8; ++i) file[8 + i] = static_cast<char>((eof >> (8 * i)) & 0xFF);
  fuzz::WriteFile(t.data, file.data(), file.size());
  fuzz::WriteFile(t.index, t.index_bytes.data(), t.index_bytes.size());

  const SecureBuffer& key = fuzz::FixedKeyBlob();
  UString error, message;
  {
    // Sealed anew for these records, so that the check goes on past the MAC
    // to the index (when the records can be walked at all).
    gxDatabase writable;
    if (writable.Open(t.data.c_str(), 1) != 0) return 0;
    WriteDatabaseMAC(&writable, key, message);
    writable.Close();
  }
  std::unique_ptr<gxObjectDatabase> db(OpenObjectDatabase(t.data.c_str(), t.index.c_str(), 0, error));
  if (!db) return 0;
  CheckDatabaseIntegrity(db.get(), key, message);
  long checked = 0, mismatches = 0;
  CheckIndexConsistency(db.get(), key, checked, mismatches);
  {
    CurrentKeyGuard guard(key);
    InfoHog<DBString> record(db.get(), 1);
    CompareIndexToData(record);
    ForEachDatabaseObject(db->DataFile(), ReadEachRecord, db.get(), message);
    AddressList addresses;
    ForEachDatabaseObject(db->DataFile(), CollectAddressCallback, &addresses, message);
    BuildIndexFromData(record, t.rebuild.c_str(), 1);
  }
  db->Close();
  fuzz::RemoveFile(t.rebuild);
  return 0;
}
