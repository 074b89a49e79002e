// The undo history of one document: the record changes made in it, kept
// as snapshots of the records before and after each step (undo_action.h),
// so that undo writes the before-snapshots back and redo the
// after-snapshots.
//
// Steps (made by RecordChange from what a change left in the database):
//
//   step                 description           before list         after list
//   add                  "Add " + new title    absent(new)         present(new)
//   delete               "Delete " + old title present(old)        absent(old)
//   change, title kept   "Change " + old title present(old)        present(new)
//   change, new title    "Change " + old title absent(new),        absent(old),
//                                              present(old)        present(new)
//
// A change keeps its title when the old and new titles differ at most in
// the case of ASCII letters.
//
// Grouping: between BeginAction and EndAction every step is merged into the
// open action: its before-snapshots go in front of the action's before list
// (undo runs backwards), its after-snapshots behind its after list (redo
// runs forwards). A group without steps is not kept.
//
// Lists: undo and redo lists hold the most recent action first. A new
// action empties the redo list and becomes the head of the undo list; the
// actions beyond the depth limit (the document sets 100) are discarded.
// Undo moves the head of the undo list to the head of the redo list, redo
// moves it back (neither empties a list nor applies the limit).
//
// Undo and redo apply a whole action or none of it: they run inside a
// crash-safe save, and when one snapshot fails the snapshots applied before
// it are put back; the action then stays where it was. An action whose
// save fails stays where it was too (PutBack, for a save of the caller's).
//
// A large step (the CSV import) keeps its records sealed instead
// (PushStored): every record it wrote by its title cell, and each record it
// replaced as stored; undo reads the records it removes from the database
// so that redo can write them again.
//
// Every snapshot holds plaintext and is wiped before it is freed: actions
// dropped by the limit, by a new action, by Clear or with the history.
#ifndef TULMORA_SECUREDB_UNDO_HISTORY_H
#define TULMORA_SECUREDB_UNDO_HISTORY_H

#include <cstddef>
#include <cstdint>

#include "securedb/format/record_fields.h"
#include "securedb/undo/undo_action.h"
#include "storage/gx_object_database.h"
#include "storage/secure_buffer.h"
#include "storage/ustring.h"

class UndoHistory {
 public:
  static constexpr std::uint32_t kDefaultDepthLimit = 100;

  explicit UndoHistory(std::uint32_t depth_limit = kDefaultDepthLimit);
  ~UndoHistory();  // wipes and frees every action
  UndoHistory(const UndoHistory&) = delete;
  UndoHistory& operator=(const UndoHistory&) = delete;

  // --- Grouping and recording ---------------------------------------------

  // Closes an open action (EndAction), then opens a new empty one with the
  // description. When no action can be made (out of memory) steps are
  // pushed one by one.
  void BeginAction(const UString& description);
  // Closes the open action: pushed when it holds a before-snapshot, else
  // discarded.
  void EndAction();
  // Discards the open action with every step it collected (wiped), for a
  // group of changes whose save was rolled back; the undo and redo lists
  // stay as they were. Nothing when no action is open.
  void DiscardOpenAction();

  // Called after a record was written, deleted or given another title,
  // inside the same crash-safe save. before holds the fields the record had
  // (read with LookUpRecord when existed_before is 1); name is the record's
  // title now. Reads the record stored under name with key and adds one
  // step: existed and found: change; existed, not found: delete; not
  // existed, found: add; neither: nothing. The fields read are wiped
  // afterwards. 0, or -1 when the step could not be made (out of memory).
  int RecordChange(gxObjectDatabase* db, const SecureBuffer& key, int existed_before,
                   const RecordFields& before, const UString& name);

  // Discards every undo and redo action and the open action.
  void Clear();
  // Discards the most recent undo action (wiping it), for a change whose
  // save was not committed. Nothing when the undo list is empty.
  void DropLatestAction();

  // --- Undo and redo ------------------------------------------------------

  // Closes an open action, then applies the most recent undo action's
  // before-snapshots in order and moves it to the head of the redo list.
  // 0; or -1 "Nothing to undo", or the failing snapshot's code and text
  // (ApplyRecordSnapshot), or -1 with the save's error text when the save
  // cannot be made or ended; on failure the database is as before and the
  // action stays on the undo list. error is emptied first.
  int Undo(gxObjectDatabase* db, const SecureBuffer& key, UString& error);
  // The same with the head of the redo list, its after-snapshots, "Nothing
  // to redo", and moving the action back to the head of the undo list.
  int Redo(gxObjectDatabase* db, const SecureBuffer& key, UString& error);
  // Inside a save the caller opened, Undo and Redo end only their nested
  // save: whether the step reached the database is known when the caller's
  // save ends. When that save fails the database keeps its state before the
  // step, and the caller puts the action back where it was: action (the
  // head of the undo list before an Undo, redo 0, or of the redo list
  // before a Redo, redo 1), which the step moved to the head of the other
  // list, goes back to the head of its own. 0, or -1 (nothing changed) when
  // action is not the head of the other list.
  int PutBack(const UndoAction* action, int redo);

  // A copy of the description of the most recent undo / redo action, or an
  // empty text.
  UString UndoDescription() const;
  UString RedoDescription() const;

  // --- Steps ----------------------------------------------------------------

  // Build one step (table above) and add it (AddAction). 0, or -1 when out
  // of memory (nothing added).
  int PushAdd(const RecordFields& now);
  int PushDelete(const RecordFields& before);
  int PushChange(const RecordFields& before, const RecordFields& now);
  // A record written by a large step, kept sealed (stored_record_batch.h):
  // title_cell is its title cell as stored, replaced the record it
  // replaced as stored (null for a record added). Added to the batch of
  // the open action when its newest step is one, else a new batch step
  // (before: one absent batch snapshot, after: one present batch
  // snapshot sharing the batch) is made. Without an open action one is
  // opened first with the description, so that every record of the large
  // step joins one action whatever closed the caller's action before; the
  // caller closes it (EndAction) as it closes its own. expected is the number
  // of records the caller will add (room taken once). 0, or -1 when out
  // of memory or the cell holds no seal (nothing added).
  int PushStored(const UString& description, const unsigned char* title_cell,
                 const InfoHog<DBString>* replaced, std::size_t expected = 0);

  // --- State ----------------------------------------------------------------

  std::uint32_t DepthLimit() const { return depth_limit_; }
  const UndoActionList& UndoList() const { return undo_; }
  const UndoActionList& RedoList() const { return redo_; }
  // The action collecting steps, or null.
  const UndoAction* OpenAction() const { return open_; }

 private:
  // Merges a step into the open action, or pushes it when none is open.
  void AddAction(UndoAction* step);
  // Empties the redo list, links action as the head of the undo list and
  // discards the actions beyond the depth limit.
  void Push(UndoAction* action);
  int Apply(gxObjectDatabase* db, const SecureBuffer& key, UString& error, bool redo);

  UndoActionList undo_;
  UndoActionList redo_;
  UndoAction* open_ = nullptr;
  std::uint32_t depth_limit_;
};

#endif  // TULMORA_SECUREDB_UNDO_HISTORY_H
