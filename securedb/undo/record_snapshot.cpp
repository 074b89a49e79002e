#include "securedb/undo/record_snapshot.h"

#include <new>

#include "securedb/saving/commit/crash_safe_save.h"
#include "securedb/format/current_key.h"
#include "securedb/format/db_string.h"
#include "storage/file_utils.h"
#include "storage/gx_database_errors.h"

namespace {

const char* const kFieldNames[kRecordFieldCount] = {
    "title",         "username",           "password",            "previous-password",
    "security-questions", "account-information", "website-link", "notes"};

// True when the text is empty or made only of spaces.
bool IsBlank(const UString& text) {
  for (std::uint32_t i = 0; i < text.length(); ++i) {
    if (text[i] != ' ') return false;
  }
  return true;
}

void SetFieldError(UString& error, unsigned i) {
  error = "The value of ";
  error << kFieldNames[i]
        << " is too long or cannot be encrypted (fields hold up to 255 characters after "
           "compression)";
}

// Seals field i of the snapshot into the record (an empty text stays an
// empty member). 1, or 0 when it does not fit whole or cannot be sealed.
int SealField(InfoHog<DBString>& record, unsigned i, const UString& text,
              const SecureBuffer& key) {
  if (text.length() == 0) return record.SetField(i, nullptr, 0);
  DBString cell;
  int code = 0;
  if (!cell.Encrypt(key, code, text.c_str(), text.length())) return 0;
  return record.SetCell(i, cell);
}

// A crash-safe save of the database for the length of a scope.
class NestedSave {
 public:
  explicit NestedSave(gxObjectDatabase* db) : data_(db->DataFile()) {
    begun_ = BeginDatabaseSave(data_);
  }
  ~NestedSave() { End(); }
  NestedSave(const NestedSave&) = delete;
  NestedSave& operator=(const NestedSave&) = delete;
  bool BeginFailed() const { return begun_ != 0; }
  int End() {
    if (ended_) return 0;
    ended_ = true;
    return EndDatabaseSave(data_);
  }

 private:
  gxDatabase* data_;
  int begun_ = 0;
  bool ended_ = false;
};

}  // namespace

namespace {

// The title sealed in a title cell, for messages ("" when it does not open).
UString TitleOf(const unsigned char* cell, const SecureBuffer& key) {
  SecureBuffer text;
  std::uint32_t length = 0;
  int code = 0;
  if (text.Alloc(kCellSize) == nullptr ||
      OpenCellUncached(cell, key, code, text.data(), &length) != kCellHasText) {
    return UString();
  }
  return UString(text.chars(), length);
}

// Finds the record stored under the title cell into record: 1 found and
// read, 0 not there, -1 not readable.
int FindByCell(gxObjectDatabase* db, const unsigned char* cell, InfoHog<DBString>& record) {
  record.SetDatabase(db);
  if (!record.SetFieldCount(1) || !record.SetField(0, cell, kCellSize)) return -1;
  if (!record.Find()) return 0;
  return record.ReadCurrent() ? 1 : -1;
}

// Applies a batch snapshot inside the caller's save, logging each change in
// done. undo: newest entry first, each written record is kept in the batch
// (for redo) and deleted, and a record it replaced written back. redo: in
// order, each kept record replaces what is stored under its title. 0, or a
// failure code with error set.
int ApplyBatch(gxObjectDatabase* db, const SecureBuffer& key, StoredRecordBatch& batch,
               bool undo, UString& error, SnapshotRollback& done) {
  const std::size_t n = batch.Count();
  unsigned char cell[kCellSize];
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t i = undo ? n - 1 - k : k;
    InfoHog<DBString> stored(db, 1);
    if (undo) {
      batch.TitleCell(i, cell);
      const int found = FindByCell(db, cell, stored);
      if (found != 1) {
        const UString title = TitleOf(cell, key);
        if (found == 0) {
          error = UString("Record ", title) << " is not in the database";
          return kSnapshotRecordMissing;
        }
        error = UString("Could not delete record ", title);
        return -1;
      }
      SnapshotRollback::Entry* deleted = SnapshotRollback::NewDeleted(stored);
      if (deleted == nullptr || !batch.KeepWritten(i, stored) || !stored.Delete()) {
        SnapshotRollback::Discard(deleted);
        error = UString("Could not delete record ", TitleOf(cell, key));
        return -1;
      }
      done.Push(deleted);
      if (!batch.Replaced(i)) continue;
      InfoHog<DBString> old(db, 1);
      SnapshotRollback::Entry* written = nullptr;
      if (!batch.ReplacedRecord(i, db, old) ||
          (written = SnapshotRollback::NewWrittenRecord(old)) == nullptr || !old.Save(1)) {
        SnapshotRollback::Discard(written);
        error = UString("Could not write record ", TitleOf(cell, key));
        return -1;
      }
      done.Push(written);
      continue;
    }
    InfoHog<DBString> kept(db, 1);
    if (!batch.WrittenRecord(i, db, kept) || !kept.IsCellField(0)) {
      batch.TitleCell(i, cell);
      error = UString("Could not write record ", TitleOf(cell, key));
      return -1;
    }
    const unsigned char* title = kept.Field(0)->data();
    const int found = FindByCell(db, title, stored);
    if (found < 0) {
      error = UString("Could not update record ", TitleOf(title, key));
      return -1;
    }
    if (found == 1) {
      SnapshotRollback::Entry* deleted = SnapshotRollback::NewDeleted(stored);
      if (deleted == nullptr || !stored.Delete()) {
        SnapshotRollback::Discard(deleted);
        error = UString("Could not update record ", TitleOf(title, key));
        return -1;
      }
      done.Push(deleted);
    }
    SnapshotRollback::Entry* written = SnapshotRollback::NewWrittenRecord(kept);
    if (written == nullptr || !kept.Save(1)) {
      SnapshotRollback::Discard(written);
      error = UString("Could not write record ", TitleOf(title, key));
      return -1;
    }
    done.Push(written);
  }
  return 0;
}

}  // namespace

// --- SnapshotRollback ----------------------------------------------------

struct SnapshotRollback::Entry {
  enum Kind { kWritten, kDeleted, kWrittenRecord };
  Kind kind = kWritten;
  UString title;              // kWritten: the title the record was written under
  // kDeleted: the record as it was stored; kWrittenRecord: the record
  // written (found again by its title cell)
  InfoHog<DBString> record;
  Entry* next = nullptr;

  ~Entry() { WipeString(title); }
};

SnapshotRollback::Entry* SnapshotRollback::NewWritten(const UString& title) {
  Entry* e = new (std::nothrow) Entry;
  if (e == nullptr) return nullptr;
  e->kind = Entry::kWritten;
  if (title.length() > 0 && !e->title.SetString(title.c_str(), title.length())) {
    delete e;
    return nullptr;
  }
  return e;
}

SnapshotRollback::Entry* SnapshotRollback::NewDeleted(const InfoHog<DBString>& record) {
  Entry* e = new (std::nothrow) Entry;
  if (e == nullptr) return nullptr;
  e->kind = Entry::kDeleted;
  if (!e->record.CopyFrom(record, 1)) {
    delete e;
    return nullptr;
  }
  return e;
}

SnapshotRollback::Entry* SnapshotRollback::NewWrittenRecord(const InfoHog<DBString>& record) {
  Entry* e = NewDeleted(record);
  if (e != nullptr) e->kind = Entry::kWrittenRecord;
  return e;
}

void SnapshotRollback::Discard(Entry* entry) { delete entry; }

void SnapshotRollback::Push(Entry* entry) {
  if (entry == nullptr) return;
  entry->next = head_;
  head_ = entry;
}

void SnapshotRollback::TakeFront(SnapshotRollback& other) {
  if (&other == this || other.head_ == nullptr) return;
  Entry* last = other.head_;
  while (last->next != nullptr) last = last->next;
  last->next = head_;
  head_ = other.head_;
  other.head_ = nullptr;
}

void SnapshotRollback::Clear() {
  while (head_ != nullptr) {
    Entry* e = head_;
    head_ = e->next;
    delete e;
  }
}

int SnapshotRollback::Rollback(gxObjectDatabase* db, const SecureBuffer& key) {
  if (head_ == nullptr) return 0;
  if (db == nullptr || db->DataFile() == nullptr) {
    Clear();
    return -1;
  }
  CurrentKeyGuard guard(key);
  NestedSave save(db);
  int result = guard.ok() ? 0 : -1;
  while (head_ != nullptr) {
    Entry* e = head_;
    head_ = e->next;
    if (guard.ok()) {
      if (e->kind == Entry::kWritten) {
        InfoHog<DBString> written(db, 1);
        const int found = LoadRecordByName(db, e->title, written);
        if (found < 0 || (found == 1 && !written.Delete())) result = -1;
      } else if (e->kind == Entry::kWrittenRecord) {
        InfoHog<DBString> written(db, 1);
        if (!written.SetField(0, e->record.Field(0)->data(), e->record.Field(0)->length())) {
          result = -1;
        } else if (written.Find() == 1 && !written.Delete()) {
          result = -1;
        }
      } else if (e->record.Write() != gxDBASE_NO_ERROR) {
        result = -1;
      }
    }
    delete e;
  }
  if (save.End() != 0) result = -1;
  return result;
}

// Ends the save that applied a snapshot: after a failure (result) what was
// done is rolled back; after a success it is handed to rollback, when given.
int EndSnapshotSave(gxObjectDatabase* db, const SecureBuffer& key, int result, NestedSave& save,
                    SnapshotRollback& done, UString& error, SnapshotRollback* rollback) {
  if (result != 0) {
    done.Rollback(db, key);
    save.End();
    return result;
  }
  if (save.End() != 0) {
    error = GetSaveErrorText();
    return -1;
  }
  if (rollback != nullptr) rollback->TakeFront(done);
  return 0;
}

// --- ApplyRecordSnapshot ---------------------------------------------------

int ApplyRecordSnapshot(gxObjectDatabase* db, const SecureBuffer& key,
                        const UndoSnapshot& snapshot, UString& error,
                        SnapshotRollback* rollback) {
  if (snapshot.batch) {
    if (db == nullptr || db->DataFile() == nullptr) {
      error = "No database is open";
      return -1;
    }
    CurrentKeyGuard guard(key);
    NestedSave save(db);
    if (save.BeginFailed()) {
      save.End();
      error = GetSaveErrorText();
      return -1;
    }
    SnapshotRollback done;
    int result = -1;
    if (!guard.ok()) {
      error = "Could not update the records";
    } else {
      result = ApplyBatch(db, key, *snapshot.batch, snapshot.state != UndoSnapshot::kPresent,
                          error, done);
    }
    return EndSnapshotSave(db, key, result, save, done, error, rollback);
  }
  const UString& name = snapshot.name;
  if (IsBlank(name)) {
    error = "The record name is empty";
    return -1;
  }
  const bool present = snapshot.state == UndoSnapshot::kPresent;
  const UString& title = present ? snapshot.fields.text[0] : name;
  if (present && IsBlank(title)) {
    error = "The title (record name) cannot be empty";
    return -1;
  }
  if (db == nullptr || db->DataFile() == nullptr) {
    error = UString(present ? "Could not write record " : "Could not delete record ",
                    present ? title : name);
    return -1;
  }

  CurrentKeyGuard guard(key);
  NestedSave save(db);
  if (save.BeginFailed()) {
    // The writes of a save that cannot be journaled would be thrown away
    // at its end: change nothing and say why.
    save.End();
    error = GetSaveErrorText();
    return -1;
  }
  SnapshotRollback done;  // this apply's changes, put back on a failure
  int result = 0;

  // The whole body runs once; a failure leaves it with result and error set.
  do {
    if (!guard.ok()) {
      error = UString(present ? "Could not update record " : "Could not delete record ", name);
      result = -1;
      break;
    }
    InfoHog<DBString> stored(db, 1);
    const int found = LoadRecordByName(db, name, stored);
    if (found < 0) {
      error = UString(present ? "Could not update record " : "Could not delete record ", name);
      result = -1;
      break;
    }

    if (!present) {
      if (found == 0) {
        error = UString("Record ", name) << " is not in the database";
        result = kSnapshotRecordMissing;
        break;
      }
      SnapshotRollback::Entry* entry = SnapshotRollback::NewDeleted(stored);
      if (entry == nullptr || !stored.Delete()) {
        SnapshotRollback::Discard(entry);
        error = UString("Could not delete record ", name);
        result = -1;
        break;
      }
      done.Push(entry);
      break;
    }

    // A record that takes a title other than its name must not meet another
    // record already stored under that title. It is looked up here, before
    // anything changes, rather than left to the write's duplicate check:
    // by then the old record would already be deleted.
    if (title.Compare(name, 0) != 0) {
      InfoHog<DBString> holder(db, 1);
      const int taken = LoadRecordByName(db, title, holder);
      if (taken < 0) {
        error = UString("Could not write record ", title);
        result = -1;
        break;
      }
      // The title index may see the new title as the record's own (titles
      // whose digit runs have the same value compare equal).
      if (taken == 1 && (found == 0 || holder.ObjectAddress() != stored.ObjectAddress())) {
        error = UString("Record ", title) << " already exists in the database";
        result = kSnapshotTitleTaken;
        break;
      }
    }

    InfoHog<DBString> fresh(db, kRecordFieldCount);
    if (fresh.FieldCount() != kRecordFieldCount) {
      error = UString("Could not write record ", title);
      result = -1;
      break;
    }
    for (unsigned i = 0; i < kRecordFieldCount && result == 0; ++i) {
      if (!SealField(fresh, i, snapshot.fields.text[i], key)) {
        SetFieldError(error, i);
        result = -1;
      }
    }
    if (result != 0) break;

    SnapshotRollback::Entry* written = SnapshotRollback::NewWritten(title);
    SnapshotRollback::Entry* deleted = found == 1 ? SnapshotRollback::NewDeleted(stored) : nullptr;
    if (written == nullptr || (found == 1 && deleted == nullptr)) {
      SnapshotRollback::Discard(written);
      SnapshotRollback::Discard(deleted);
      error = UString(found == 1 ? "Could not update record " : "Could not write record ",
                      found == 1 ? name : title);
      result = -1;
      break;
    }
    if (found == 1) {
      if (!stored.Delete()) {
        SnapshotRollback::Discard(written);
        SnapshotRollback::Discard(deleted);
        error = UString("Could not update record ", name);
        result = -1;
        break;
      }
      done.Push(deleted);
    }
    if (!fresh.Save(1)) {
      SnapshotRollback::Discard(written);
      if (db->IndexError(0) == gxDBASE_DUPLICATE_ENTRY) {
        error = UString("Record ", title) << " already exists in the database";
        result = kSnapshotTitleTaken;
      } else {
        error = UString("Could not write record ", title);
        result = -1;
      }
      break;
    }
    done.Push(written);
  } while (false);

  return EndSnapshotSave(db, key, result, save, done, error, rollback);
}
