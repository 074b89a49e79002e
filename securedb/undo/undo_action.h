// One undoable step of the undo history, made of record snapshots.
//
// A snapshot is the whole state of one record at one moment: absent, or
// present with its eight field texts in plain text. An action holds the
// snapshots of every record it touched before the step (applied in list
// order by undo) and after it (applied in list order by redo).
//
// Snapshots hold plaintext: every snapshot is wiped before it is freed, and
// the lists own their nodes, so discarding an action or a list wipes every
// text in it. A large step (the CSV import) holds its records instead as a
// batch stored sealed (stored_record_batch.h), shared by its before- and
// after-snapshot: no plaintext at all. Lists are doubly linked through the nodes themselves, so
// moving snapshots or actions between lists never allocates.
#ifndef TULMORA_SECUREDB_UNDO_ACTION_H
#define TULMORA_SECUREDB_UNDO_ACTION_H

#include <cstdint>

#include <memory>

#include "securedb/format/record_fields.h"
#include "securedb/undo/stored_record_batch.h"
#include "storage/ustring.h"

struct UndoSnapshot {
  // state values
  static constexpr std::int32_t kAbsent = 3;   // the record is not in the database
  static constexpr std::int32_t kPresent = 4;  // the record holds fields

  // The name is a secret string, as the fields' texts are.
  UndoSnapshot() { name.MakeSecret(); }
  ~UndoSnapshot() { Clear(); }
  UndoSnapshot(const UndoSnapshot&) = delete;
  UndoSnapshot& operator=(const UndoSnapshot&) = delete;

  // This := other's state, name, fields and batch. 1, or 0 when out of memory
  // (this is then cleared).
  int Copy(const UndoSnapshot& other);
  // Absent, name and fields wiped.
  void Clear();

  // The snapshot of an absent record: state 3, the name, fields empty with
  // flags 0. Null when out of memory.
  static UndoSnapshot* NewAbsent(const UString& name);
  // The snapshot of a present record: state 4, name = fields' title (field
  // 0), a copy of the fields with every flag 1. Null when out of memory.
  static UndoSnapshot* NewPresent(const RecordFields& fields);

  std::int32_t state = kAbsent;
  UString name;  // the record's title
  RecordFields fields;
  // A batch snapshot (name and fields empty): absent, the batch's records
  // are taken out again (undo); present, they are written again (redo).
  std::shared_ptr<StoredRecordBatch> batch;

  // List links (owned by the list the snapshot is in).
  UndoSnapshot* next = nullptr;
  UndoSnapshot* prev = nullptr;
};

// An ordered, owning list of snapshots.
class UndoSnapshotList {
 public:
  UndoSnapshotList() = default;
  ~UndoSnapshotList() { Clear(); }
  UndoSnapshotList(const UndoSnapshotList&) = delete;
  UndoSnapshotList& operator=(const UndoSnapshotList&) = delete;

  // Appends a copy of snapshot. 1, or 0 when out of memory (list unchanged).
  int Add(const UndoSnapshot& snapshot);
  // Appends snapshot itself (the list takes it over; null is ignored).
  void Append(UndoSnapshot* snapshot);
  // Moves every snapshot of other, in its order, in front of this list's
  // first / behind its last. other ends empty.
  void TakeFront(UndoSnapshotList& other);
  void TakeBack(UndoSnapshotList& other);
  // Wipes and deletes every snapshot.
  void Clear();

  UndoSnapshot* head() const { return head_; }
  UndoSnapshot* tail() const { return tail_; }
  bool IsEmpty() const { return head_ == nullptr; }
  std::uint32_t Count() const;

 private:
  UndoSnapshot* head_ = nullptr;
  UndoSnapshot* tail_ = nullptr;
};

class UndoAction {
 public:
  // A new empty action with the description; null when out of memory.
  static UndoAction* Create(const UString& description);
  ~UndoAction() = default;  // the lists wipe their snapshots
  UndoAction(const UndoAction&) = delete;
  UndoAction& operator=(const UndoAction&) = delete;

  // Shown by the menus as "Undo: " / "Redo: " + description.
  UString description;
  UndoSnapshotList before;  // applied in order by undo
  UndoSnapshotList after;   // applied in order by redo

  // List links (owned by the list the action is in).
  UndoAction* next = nullptr;
  UndoAction* prev = nullptr;

 private:
  UndoAction() = default;
};

// A doubly linked, owning list of actions, the most recent first.
class UndoActionList {
 public:
  UndoActionList() = default;
  ~UndoActionList() { Clear(); }
  UndoActionList(const UndoActionList&) = delete;
  UndoActionList& operator=(const UndoActionList&) = delete;

  // Links action in as the new head (the list takes it over).
  void PushFront(UndoAction* action);
  // Takes action out of the list without deleting it (its links become
  // null); an action of another list, or none, is left alone.
  void Unlink(UndoAction* action);
  // Wipes and deletes every action.
  void Clear();

  UndoAction* head() const { return head_; }
  UndoAction* tail() const { return tail_; }
  bool IsEmpty() const { return head_ == nullptr; }
  std::uint32_t Count() const;

 private:
  UndoAction* head_ = nullptr;
  UndoAction* tail_ = nullptr;
};

#endif  // TULMORA_SECUREDB_UNDO_ACTION_H
