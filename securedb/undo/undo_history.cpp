/*
 * Records database edits as undo steps and replays them. RecordChange reads a record back after a
 * write and picks PushAdd, PushDelete or PushChange. Each of these builds a step of before and
 * after snapshots and hands it to AddAction, which merges it into open_ or, with no open action,
 * pushes it through Push; PushStored does the same for sealed batches. Apply runs one action's
 * snapshot list inside a crash-safe save and moves the action between undo_ and redo_ only once
 * that save has ended; PutBack reverses that move when the caller's own save fails.
 */
#include "securedb/undo/undo_history.h"

#include <new>

#include "securedb/saving/commit/crash_safe_save.h"
#include "securedb/undo/record_snapshot.h"

namespace {

// A new step with the description prefix + title; null when out of memory.
UndoAction* NewStep(const char* prefix, const UString& title) {
  const UString description(prefix, title);
  // The description's length must be the sum of both parts, for example "Add " (4) plus a
  // 5-character title gives 9; any other length is taken as a failed concatenation.
  if (description.length() != title.length() + UString(prefix).length()) return nullptr;
  return UndoAction::Create(description);
}

// Appends snapshot to list; false (and nothing added) for a null snapshot.
bool AppendTo(UndoSnapshotList& list, UndoSnapshot* snapshot) {
  if (snapshot == nullptr) return false;
  list.Append(snapshot);
  return true;
}

}  // namespace

UndoHistory::UndoHistory(std::uint32_t depth_limit) : depth_limit_(depth_limit) {}

UndoHistory::~UndoHistory() { Clear(); }

// --- Grouping and recording ------------------------------------------------

void UndoHistory::BeginAction(const UString& description) {
  // Without this, an action that is already open would be overwritten and lost instead of being
  // pushed or discarded.
  EndAction();
  open_ = UndoAction::Create(description);
}

void UndoHistory::EndAction() {
  UndoAction* action = open_;
  if (action == nullptr) return;
  // open_ is cleared before the action is handed on, so later steps go straight to the lists
  // rather than into an action that is already pushed.
  open_ = nullptr;
  // An empty before list means no step was merged into the group, so there is nothing to undo.
  if (action->before.IsEmpty()) {
    delete action;
  } else {
    Push(action);
  }
}

void UndoHistory::DiscardOpenAction() {
  delete open_;
  open_ = nullptr;
}

void UndoHistory::Clear() {
  undo_.Clear();
  redo_.Clear();
  delete open_;
  open_ = nullptr;
}

void UndoHistory::DropLatestAction() {
  // The head is the most recent action.
  UndoAction* latest = undo_.head();
  if (latest == nullptr) return;
  undo_.Unlink(latest);
  delete latest;  // wipes its snapshots
}

int UndoHistory::RecordChange(gxObjectDatabase* db, const SecureBuffer& key, int existed_before,
                              const RecordFields& before, const UString& name) {
  RecordFields now;  // wiped when it goes
  const bool found = LookUpRecord(db, key, name, now);
  // existed_before and found together pick the row of the step table: change, delete, add, or no
  // step (returning 0).
  if (existed_before) return found ? PushChange(before, now) : PushDelete(before);
  return found ? PushAdd(now) : 0;
}

// --- Steps -------------------------------------------------------------------

int UndoHistory::PushAdd(const RecordFields& now) {
  const UString& title = now.text[0];
  UndoAction* step = NewStep("Add ", title);
  if (step == nullptr || !AppendTo(step->before, UndoSnapshot::NewAbsent(title)) ||
      !AppendTo(step->after, UndoSnapshot::NewPresent(now))) {
    delete step;
    return -1;
  }
  AddAction(step);
  return 0;
}

int UndoHistory::PushDelete(const RecordFields& before) {
  const UString& title = before.text[0];
  UndoAction* step = NewStep("Delete ", title);
  if (step == nullptr || !AppendTo(step->before, UndoSnapshot::NewPresent(before)) ||
      !AppendTo(step->after, UndoSnapshot::NewAbsent(title))) {
    delete step;
    return -1;
  }
  AddAction(step);
  return 0;
}

int UndoHistory::PushChange(const RecordFields& before, const RecordFields& now) {
  const UString& old_title = before.text[0];
  const UString& new_title = now.text[0];
  UndoAction* step = NewStep("Change ", old_title);
  if (step == nullptr) return -1;
  bool ok = true;
  // A different title needs the four-snapshot form because the record moves to another title. Undo
  // applies the before list head first: it removes the new title, then restores the old record.
  if (old_title.Compare(new_title, 0) != 0) {
    // A new title: undo removes the record under the new title and brings
    // it back under the old one; redo the other way round.
    ok = AppendTo(step->before, UndoSnapshot::NewAbsent(new_title)) &&
         AppendTo(step->before, UndoSnapshot::NewPresent(before)) &&
         AppendTo(step->after, UndoSnapshot::NewAbsent(old_title)) &&
         AppendTo(step->after, UndoSnapshot::NewPresent(now));
  } else {
    ok = AppendTo(step->before, UndoSnapshot::NewPresent(before)) &&
         AppendTo(step->after, UndoSnapshot::NewPresent(now));
  }
  if (!ok) {
    delete step;
    return -1;
  }
  AddAction(step);
  return 0;
}

int UndoHistory::PushStored(const UString& description, const unsigned char* title_cell,
                            const InfoHog<DBString>* replaced, std::size_t expected) {
  // Without an open action the records would each become a step of their
  // own: one is opened, which the caller's EndAction closes.
  if (open_ == nullptr) {
    open_ = UndoAction::Create(description);
    if (open_ == nullptr) return -1;
  }
  UndoAction* open = open_;
  // The newest step of the open action is at the head of its before list
  // and the tail of its after list.
  if (open != nullptr && open->before.head() != nullptr && open->before.head()->batch &&
      open->after.tail() != nullptr && open->after.tail()->batch == open->before.head()->batch) {
    return open->before.head()->batch->Add(title_cell, replaced) ? 0 : -1;
  }
  std::shared_ptr<StoredRecordBatch> batch(new (std::nothrow) StoredRecordBatch);
  if (!batch) return -1;
  // Room is reserved only when a batch is created; later records reuse that batch.
  if (expected > 0) batch->Reserve(expected);
  // On failure the shared_ptr frees the batch, and nothing has been added.
  if (!batch->Add(title_cell, replaced)) return -1;
  UndoAction* step = UndoAction::Create(description);
  UndoSnapshot* gone = new (std::nothrow) UndoSnapshot;
  UndoSnapshot* back = new (std::nothrow) UndoSnapshot;
  if (step == nullptr || gone == nullptr || back == nullptr) {
    delete step;
    delete gone;
    delete back;
    return -1;
  }
  // Both snapshots share one batch: undo applies gone (removes the records), redo applies back
  // (writes them again).
  gone->state = UndoSnapshot::kAbsent;
  gone->batch = batch;
  back->state = UndoSnapshot::kPresent;
  back->batch = batch;
  step->before.Append(gone);
  step->after.Append(back);
  AddAction(step);
  return 0;
}

void UndoHistory::AddAction(UndoAction* step) {
  if (open_ == nullptr) {
    Push(step);
    return;
  }
  // Example: steps A then B give a before list of B, A and an after list of A, B, so undo reverses
  // the order and redo repeats it.
  open_->before.TakeFront(step->before);
  open_->after.TakeBack(step->after);
  delete step;
}

void UndoHistory::Push(UndoAction* action) {
  redo_.Clear();
  undo_.PushFront(action);
  // Counts from the newest action. With a limit of 100, the 101st action and every older one are
  // unlinked and deleted; next is read first because a is deleted.
  std::uint32_t kept = 0;
  UndoAction* a = undo_.head();
  while (a != nullptr) {
    UndoAction* next = a->next;
    if (++kept > depth_limit_) {
      undo_.Unlink(a);
      delete a;  // wipes its snapshots
    }
    a = next;
  }
}

// --- Undo and redo -----------------------------------------------------------

int UndoHistory::Undo(gxObjectDatabase* db, const SecureBuffer& key, UString& error) {
  return Apply(db, key, error, false);
}

int UndoHistory::Redo(gxObjectDatabase* db, const SecureBuffer& key, UString& error) {
  return Apply(db, key, error, true);
}

int UndoHistory::Apply(gxObjectDatabase* db, const SecureBuffer& key, UString& error, bool redo) {
  error = "";
  // Only undo closes an open action, so an unfinished group is pushed first and then becomes the
  // action undone.
  if (!redo) EndAction();
  UndoActionList& from = redo ? redo_ : undo_;
  UndoActionList& to = redo ? undo_ : redo_;
  UndoAction* action = from.head();
  if (action == nullptr) {
    error = redo ? "Nothing to redo" : "Nothing to undo";
    return -1;
  }
  gxDatabase* data = db != nullptr ? db->DataFile() : nullptr;
  if (data == nullptr) {
    error = "No database is open";
    return -1;
  }
  if (BeginDatabaseSave(data) != 0) {
    // A save that cannot be journaled is thrown away at its end.
    EndDatabaseSave(data);
    error = GetSaveErrorText();
    return -1;
  }
  // applied collects each snapshot that succeeds, so Rollback can reverse exactly those.
  SnapshotRollback applied;
  const UndoSnapshotList& snapshots = redo ? action->after : action->before;
  for (const UndoSnapshot* s = snapshots.head(); s != nullptr; s = s->next) {
    const int r = ApplyRecordSnapshot(db, key, *s, error, &applied);
    if (r != 0) {
      // All or nothing: put back what the snapshots before this one did.
      applied.Rollback(db, key);
      EndDatabaseSave(data);
      return r;
    }
  }
  if (EndDatabaseSave(data) != 0) {
    error = GetSaveErrorText();
    return -1;
  }
  // The action moves only after the save ended successfully; on any earlier return it stays on its
  // list.
  from.Unlink(action);
  to.PushFront(action);
  return 0;
}

int UndoHistory::PutBack(const UndoAction* action, int redo) {
  UndoActionList& moved_to = redo ? undo_ : redo_;
  UndoActionList& home = redo ? redo_ : undo_;
  UndoAction* head = moved_to.head();
  // Only the head of the other list can have been moved there by the step; for anything else
  // nothing changes.
  if (action == nullptr || head != action) return -1;
  moved_to.Unlink(head);
  home.PushFront(head);
  return 0;
}

UString UndoHistory::UndoDescription() const {
  return undo_.head() != nullptr ? UString(undo_.head()->description) : UString();
}

UString UndoHistory::RedoDescription() const {
  return redo_.head() != nullptr ? UString(redo_.head()->description) : UString();
}
