/*
 * Fills a RecordFields, the eight plaintext texts with their given flags, from a stored record.
 * ReadRecordFields makes the key current with CurrentKeyGuard. LoadRecordByName then seals the
 * name into a one-field record and finds and reads it, and DecryptRecordFields opens each field
 * cell into the texts. LookUpRecord wraps ReadRecordFields and drops the message. RecordFields's
 * own members wipe each text before it is replaced or dropped.
 */
#include "securedb/format/record_fields.h"

#include "securedb/format/current_key.h"
#include "securedb/format/db_string.h"
#include "storage/file_utils.h"

RecordFields::RecordFields() {
  for (unsigned i = 0; i < kRecordFieldCount; ++i) {
    text[i].MakeSecret();
    given[i] = 0;
  }
}

RecordFields::~RecordFields() { Clear(); }

void RecordFields::Clear() {
  for (unsigned i = 0; i < kRecordFieldCount; ++i) {
    WipeString(text[i]);
    given[i] = 0;
  }
}

int RecordFields::Set(unsigned i, const char* data, std::uint32_t length) {
  if (i >= kRecordFieldCount) return 0;
  // Wipe first: a shorter text would otherwise leave the end of the old one
  // in the buffer behind the new terminator.
  WipeString(text[i]);
  given[i] = 0;
  // A zero length stores the empty text and still sets the flag; a positive length with null data
  // fails.
  if (length > 0) {
    if (data == nullptr || !text[i].SetString(data, length)) {
      WipeString(text[i]);
      return 0;
    }
  }
  given[i] = 1;
  return 1;
}

int RecordFields::Set(unsigned i, const char* data) {
  std::uint32_t n = 0;
  if (data != nullptr) {
    while (data[n] != '\0') ++n;
  }
  return Set(i, data, n);
}

int RecordFields::CopyFrom(const RecordFields& other) {
  if (&other == this) return 1;
  Clear();
  for (unsigned i = 0; i < kRecordFieldCount; ++i) {
    // Fields neither given nor holding text stay cleared with flag 0; the flag copied next keeps a
    // field whose flag was 0 at 0, even though it holds text.
    if (!other.given[i] && other.text[i].IsEmpty()) continue;
    if (!Set(i, other.text[i].c_str(), other.text[i].length())) {
      Clear();
      return 0;
    }
    given[i] = other.given[i];
  }
  return 1;
}

int DecryptRecordFields(const InfoHog<DBString>& record, const SecureBuffer& key,
                        RecordFields& fields, UString& error) {
  fields.Clear();
  for (unsigned i = 0; i < kRecordFieldCount; ++i) {
    DBString cell;
    if (!record.GetCell(i, cell)) {  // missing or not one cell long
      // A missing or odd-length member becomes an empty given field rather than an error.
      fields.Set(i, nullptr, 0);
      continue;
    }
    int code = 0;
    SecureBuffer plain;  // wiped when it goes
    const int opened = cell.Decrypt(key, code, plain);
    // Only a failed open aborts; any other result stores whatever plain holds.
    if (opened == kCellOpenFailed) {
      fields.Clear();
      error = "Cannot decrypt a record field";
      return -1;
    }
    if (!fields.Set(i, plain.chars(), plain.length())) {
      fields.Clear();
      error = "Cannot decrypt a record field";
      return -1;
    }
  }
  return 0;
}

int LoadRecordByName(gxObjectDatabase* db, const UString& name, InfoHog<DBString>& record) {
  if (db == nullptr || db->DataFile() == nullptr) return -1;
  record.SetDatabase(db);
  // One field is enough, since only the title cell is needed to search the index.
  if (!record.SetFieldCount(1)) return -1;
  DBString cell;
  cell.SetString(name.c_str(), name.length());
  // Every seal, also that of the empty text, leaves byte 0 set; an empty
  // cell here means the cipher failed.
  if (cell.IsEmptyCell()) return -1;
  if (!record.SetCell(0, cell)) return -1;
  if (!record.Find()) return 0;
  return record.ReadCurrent() ? 1 : -1;
}

int ReadRecordFields(gxObjectDatabase* db, const SecureBuffer& key, const UString& name,
                     RecordFields& fields, UString& error) {
  fields.Clear();
  // The guard keeps the key current until it goes out of scope, which covers every return below.
  CurrentKeyGuard guard(key);
  if (!guard.ok()) {
    error = UString("Record ", name) << " cannot be read";
    return -1;
  }
  InfoHog<DBString> record(db, 1);
  const int found = LoadRecordByName(db, name, record);
  if (found == 0) {
    error = UString("Record ", name) << " is not in the database";
    return -3;
  }
  if (found < 0) {
    error = UString("Record ", name) << " cannot be read";
    return -1;
  }
  return DecryptRecordFields(record, key, fields, error);
}

bool LookUpRecord(gxObjectDatabase* db, const SecureBuffer& key, const UString& name,
                  RecordFields& fields) {
  UString dropped;
  return ReadRecordFields(db, key, name, fields, dropped) == 0;
}
