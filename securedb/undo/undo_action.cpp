/*
 * Makes undo snapshots and keeps snapshots and actions in doubly linked lists that own their
 * nodes. A snapshot is built by NewAbsent or NewPresent, or copied through Copy when a list adds
 * it. Copy shares the batch pointer instead of duplicating the batch. Lists move nodes by
 * relinking them, so moving never allocates. They free a node by deleting it, and a snapshot's
 * destructor runs Clear to wipe its texts.
 */
#include "securedb/undo/undo_action.h"

#include <new>

#include "storage/file_utils.h"
#include "storage/gx_dlist.h"

// --- UndoSnapshot ----------------------------------------------------------

void UndoSnapshot::Clear() {
  state = kAbsent;
  WipeString(name);
  fields.Clear();
  // Dropping the shared batch frees it only when no other snapshot still holds it.
  batch.reset();
}

int UndoSnapshot::Copy(const UndoSnapshot& other) {
  // Copying onto itself must stop here: Clear would otherwise wipe the source before it is read.
  if (&other == this) return 1;
  Clear();
  state = other.state;
  // The batch is shared rather than copied, so a before- and after-snapshot use one batch.
  batch = other.batch;
  if ((other.name.length() > 0 && !name.SetString(other.name.c_str(), other.name.length())) ||
      !fields.CopyFrom(other.fields)) {
    // Any partial copy is wiped, leaving this snapshot absent and empty.
    Clear();
    return 0;
  }
  return 1;
}

UndoSnapshot* UndoSnapshot::NewAbsent(const UString& name) {
  UndoSnapshot* s = new (std::nothrow) UndoSnapshot;
  if (s == nullptr) return nullptr;
  s->state = kAbsent;
  if (name.length() > 0 && !s->name.SetString(name.c_str(), name.length())) {
    delete s;
    return nullptr;
  }
  return s;
}

UndoSnapshot* UndoSnapshot::NewPresent(const RecordFields& fields) {
  UndoSnapshot* s = new (std::nothrow) UndoSnapshot;
  if (s == nullptr) return nullptr;
  s->state = kPresent;
  const UString& title = fields.text[0];
  bool ok = s->fields.CopyFrom(fields) == 1;
  // Every given flag is set to 1, marking all eight fields as part of the snapshot.
  for (unsigned i = 0; ok && i < kRecordFieldCount; ++i) s->fields.given[i] = 1;
  // An empty title leaves the name empty rather than failing.
  if (ok && title.length() > 0) ok = s->name.SetString(title.c_str(), title.length()) == 1;
  if (!ok) {
    delete s;
    return nullptr;
  }
  return s;
}

// --- UndoSnapshotList --------------------------------------------------------

int UndoSnapshotList::Add(const UndoSnapshot& snapshot) {
  UndoSnapshot* copy = new (std::nothrow) UndoSnapshot;
  if (copy == nullptr) return 0;
  if (!copy->Copy(snapshot)) {
    delete copy;
    return 0;
  }
  Append(copy);
  return 1;
}

void UndoSnapshotList::Append(UndoSnapshot* snapshot) {
  if (snapshot == nullptr) return;
  gxLinkNodeAfter(head_, tail_, tail_, snapshot);
}

void UndoSnapshotList::TakeFront(UndoSnapshotList& other) {
  // Moving a list into itself, or moving an empty list, changes nothing.
  if (&other == this || other.head_ == nullptr) return;
  if (head_ == nullptr) {
    head_ = other.head_;
    tail_ = other.tail_;
  } else {
    // Other's last node is linked to this list's first node, keeping other's order in front.
    other.tail_->next = head_;
    head_->prev = other.tail_;
    head_ = other.head_;
  }
  // Other gives up its nodes so they are owned, and freed, only once.
  other.head_ = other.tail_ = nullptr;
}

void UndoSnapshotList::TakeBack(UndoSnapshotList& other) {
  if (&other == this || other.head_ == nullptr) return;
  if (head_ == nullptr) {
    head_ = other.head_;
    tail_ = other.tail_;
  } else {
    tail_->next = other.head_;
    other.head_->prev = tail_;
    tail_ = other.tail_;
  }
  other.head_ = other.tail_ = nullptr;
}

void UndoSnapshotList::Clear() {
  while (head_ != nullptr) {
    UndoSnapshot* s = head_;
    // next is read before the node is deleted.
    head_ = s->next;
    delete s;  // wipes its texts
  }
  tail_ = nullptr;
}

std::uint32_t UndoSnapshotList::Count() const {
  std::uint32_t n = 0;
  for (const UndoSnapshot* s = head_; s != nullptr; s = s->next) ++n;
  return n;
}

// --- UndoAction --------------------------------------------------------------

UndoAction* UndoAction::Create(const UString& description) {
  UndoAction* a = new (std::nothrow) UndoAction;
  if (a == nullptr) return nullptr;
  if (description.length() > 0 &&
      !a->description.SetString(description.c_str(), description.length())) {
    delete a;
    return nullptr;
  }
  return a;
}

// --- UndoActionList ----------------------------------------------------------

void UndoActionList::PushFront(UndoAction* action) {
  if (action == nullptr) return;
  // prev is cleared so an action that was linked elsewhere does not keep a stale back link.
  action->prev = nullptr;
  action->next = head_;
  if (head_ != nullptr) {
    head_->prev = action;
  } else {
    tail_ = action;
  }
  head_ = action;
}

void UndoActionList::Unlink(UndoAction* action) {
  if (action == nullptr) return;
  bool member = false;
  // A linear scan confirms membership first. Unlinking an action from another list would otherwise
  // rewrite this list's head or tail.
  for (const UndoAction* a = head_; a != nullptr && !member; a = a->next) member = a == action;
  if (!member) return;
  gxUnlinkNode(head_, tail_, action);
}

void UndoActionList::Clear() {
  while (head_ != nullptr) {
    UndoAction* a = head_;
    head_ = a->next;
    delete a;  // its lists wipe every snapshot
  }
  tail_ = nullptr;
}

std::uint32_t UndoActionList::Count() const {
  std::uint32_t n = 0;
  for (const UndoAction* a = head_; a != nullptr; a = a->next) ++n;
  return n;
}
