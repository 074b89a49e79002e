// Making the record store agree with one record snapshot (undo_action.h),
// and putting back what such changes did.
//
// Applying a snapshot runs inside a crash-safe save of the database
// (securedb/saving/commit/crash_safe_save.h; it nests in a save the caller holds), with
// the given key as CurrentDatabaseKey and titles compared ignoring ASCII
// case. An update is always delete-then-write of the whole record under its
// (possibly new) title. Before anything is changed every check is made: the
// record to delete must be there, a record that takes another title must
// not meet a record already stored under it, and every field must fit its
// cell. A write that still fails after the old record was deleted puts the
// old record back, so a failed apply leaves the store as it was.
//
// Names and titles are used exactly as stored: a title may begin or end
// with spaces, and is then looked up and written with them. A name or
// title made only of spaces (or empty) is refused.
#ifndef TULMORA_SECUREDB_RECORD_SNAPSHOT_H
#define TULMORA_SECUREDB_RECORD_SNAPSHOT_H

#include <cstdint>

#include "securedb/format/record.h"
#include "securedb/undo/undo_action.h"
#include "storage/gx_object_database.h"
#include "storage/secure_buffer.h"
#include "storage/ustring.h"

// Results of ApplyRecordSnapshot besides 0 and -1.
inline constexpr int kSnapshotRecordMissing = -3;  // the record to delete or read is not there
inline constexpr int kSnapshotTitleTaken = -4;     // another record holds the new title

// What successful applies changed, in order, so that they can be put back
// (newest first). Holds the replaced records as stored (sealed cells, no
// plaintext beyond the titles, which are wiped when freed).
class SnapshotRollback {
 public:
  SnapshotRollback() = default;
  ~SnapshotRollback() { Clear(); }
  SnapshotRollback(const SnapshotRollback&) = delete;
  SnapshotRollback& operator=(const SnapshotRollback&) = delete;

  // Undoes every recorded change, newest first, with key current, inside a
  // crash-safe save; the log is emptied. 0, or -1 when some change could not
  // be put back (the others still are).
  int Rollback(gxObjectDatabase* db, const SecureBuffer& key);
  // Forgets the log (the changes stay).
  void Clear();
  bool IsEmpty() const { return head_ == nullptr; }

  // Moves every entry of other (newest first) in front of this log's
  // entries; other ends empty.
  void TakeFront(SnapshotRollback& other);

  struct Entry;
  // Links an entry made beforehand (so that logging a change done cannot
  // run out of memory) as the newest.
  void Push(Entry* entry);
  // Entries, made before the change they log; null when out of memory.
  // Written: the record now stored under title was written (put back by
  // deleting it). Deleted: record was deleted (put back by writing it
  // again).
  static Entry* NewWritten(const UString& title);
  static Entry* NewDeleted(const InfoHog<DBString>& record);
  // WrittenRecord: record was written (put back by deleting the record
  // stored under its title cell).
  static Entry* NewWrittenRecord(const InfoHog<DBString>& record);
  static void Discard(Entry* entry);

 private:
  Entry* head_ = nullptr;  // newest first
};

// Makes the database agree with one snapshot (see the file comment):
// - absent: the record stored under the name is deleted;
// - present: the record stored under the name (if any) is replaced by a
//   record whose title is field 0 and whose other fields come from the
//   snapshot; a field that is empty is stored as an empty member, every
//   other as a cell sealed with the key.
// 0 on success; otherwise, with the text replacing error:
//   -1 "The record name is empty"; "The title (record name) cannot be
//      empty"; "The value of " + field name + " is too long or cannot be
//      encrypted (fields hold up to 255 characters after compression)";
//      "Could not delete record " + name; "Could not update record " + name;
//      "Could not write record " + title; or the save's error text when the
//      crash-safe save fails;
//   -3 "Record " + name + " is not in the database" (absent snapshot);
//   -4 "Record " + title + " already exists in the database".
// The field names are "title", "username", "password", "previous-password",
// "security-questions", "account-information", "website-link", "notes".
// A batch snapshot (undo_action.h) instead takes the batch's records out
// (absent: newest first, each written back as it replaced, "Record " +
// title + " is not in the database" -3 when one is not there) or writes
// them again as undo found them (present).
// With rollback, each change made is logged there so a caller applying
// several snapshots can put them all back.
int ApplyRecordSnapshot(gxObjectDatabase* db, const SecureBuffer& key,
                        const UndoSnapshot& snapshot, UString& error,
                        SnapshotRollback* rollback = nullptr);

#endif  // TULMORA_SECUREDB_RECORD_SNAPSHOT_H
