// The merge of another database of the v1 format into an open v1 database.
//
// The other database must be sealed with the same key: its records are
// copied as their stored, encrypted cells, so the merge first proves that
// the other settings record's check cell opens under the open database's
// key, before any record is read. The other data file is walked block by
// block, not through its index:
//
//   cursor = the first valid block; while cursor + block header size < end
//   of file: read the block header there;
//     check word not 0xFEFE          -> cursor + 1 (garbage between blocks)
//     block length (unsigned 32 bits) below the block header size, or the
//     block passing the end of file  -> the file is damaged: stop with a
//                                       message (the walk would loop or read
//                                       past the file)
//     status not 'N'                 -> cursor + length
//     object of another class        -> cursor + length
//     a record                       -> merged, cursor + length
//
// so every step moves forward and no read passes the end of the file. The
// block chain is followed once, headers only, before anything changes: a
// damaged file ends the merge with its message and the database as it was.
//
// A record with a cell that does not open under the key (a damaged cell),
// or whose title opens empty, stops the merge like a record that cannot be
// read: it could not be looked up, and its undo step could not be made. So
// before a record is added its cells are opened once, the texts wiped.
//
// A record whose title is already stored asks the host (the four answers of
// the import: update, skip, update all without asking, quit). The whole
// merge is one undoable action ("Merge") and one crash-safe save
// (BatchChangeScope): one Undo removes it, and after a crash the database
// holds all of it or none of it. A stop inside the walk (a block that
// cannot be read, a record that cannot be added) keeps what was merged
// before it, as part of that action: once that is saved, its box says what
// stopped the merge, how many records it added and updated before, and
// that Undo takes them out ("Nothing was merged." when none), and the event
// monitor closes. A stop the host asks for (the lock, closing the database
// or the program's end, met between records or in the duplicate question,
// whatever its answer) undoes the merge whole: nobody asked for a part of
// it (kMergeClosed).
#ifndef TULMORA_OUTPUT_EXCHANGE_MERGE_DATABASE_H
#define TULMORA_OUTPUT_EXCHANGE_MERGE_DATABASE_H

#include <functional>

#include "output/exchange/exchange_host.h"
#include "securedb/undo/undo_history.h"
#include "storage/gx_object_database.h"
#include "storage/secure_buffer.h"

struct MergeTarget {
  gxObjectDatabase* db = nullptr;     // open for writing, registered for saving
  const SecureBuffer* key = nullptr;  // its key (a v1 key)
  UndoHistory* history = nullptr;     // the document's undo history (may be null)
  // Logs the access event "merge" of the database (empty record name,
  // success, no detail) after a merge that ran to its end.
  std::function<void()> log_merge;
};

enum MergeEnd {
  kMergeNotStarted = 0,  // ended before anything changed (with its message),
                         // a damaged block chain included
  kMergeCompleted = 1,   // the whole file walked
  kMergeQuit = 2,        // the user chose "Quit this merge"
  kMergeStopped = 3,     // a read or a failed add stopped it
  kMergeClosed = 4,      // the host asked to stop (database going away): undone whole
};

struct MergeResult {
  MergeEnd end = kMergeNotStarted;
  int merged = 0;   // records added
  int updated = 0;  // records updated (also when they were equal)
  // kMergeClosed: the records merged or updated before the stop (merged
  // and updated are then 0), and whether undoing them failed.
  int undone = 0;
  bool undo_failed = false;
};

// Merges the database whose data file is path with its extension replaced
// by ".ehd" (index ".ehx") into target, from opening it on. The host's
// AskDuplicate asks about a title that exists (the caller's host words it
// for the merge: caption "Merging objects"); its grid calls follow the
// records added and changed. The other database is only read, and closed
// before the merge returns.
MergeResult MergeDatabaseFrom(const char* path, const MergeTarget& target, ImportHost& host);

#endif  // TULMORA_OUTPUT_EXCHANGE_MERGE_DATABASE_H
