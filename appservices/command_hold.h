// Holding documents while a command works on them.
//
// Everything runs on the one GUI thread, yet a command is not always over
// when its handler first lets events run: it opens a modal prompt (a message
// box, a dialog, a file chooser), or it is a long operation that yields to
// events between records (wxYield). Meanwhile timers fire and menu commands
// arrive, among them the automatic lock, File > Lock and Exit, which close
// every document, wipe the keys and free the document windows. Without a
// rule they would free the document under the command that is still
// running, which then works on freed memory or on a wiped key.
//
// The one rule of the program:
//
//   1. A command that works on a document takes a CommandHold on the stack
//      before it first lets events run (a modal dialog or message box, a
//      wxYield, a progress update that yields) and keeps it until it no
//      longer touches the document. A hold names the document it protects
//      (any stable pointer that identifies it, usually the document window)
//      or nothing, which protects every document (a command that works on
//      the whole program, such as New or Open while it creates a document).
//      Holds nest and may overlap; each one lasts exactly as long as its
//      object.
//
//   2. Everything that closes documents or wipes the keys (Lock, automatic
//      lock, Exit, closing a single document window) goes through
//      RunWhenFree. With nothing in its way the action runs at once.
//      Otherwise it is queued and runs once the holds in its way are gone:
//      never inside a hold's destructor (the command's stack is still live
//      then), but from the event loop after the command returned
//      (wxApp::CallAfter; without a running wxApp, right after the last
//      hold ends). Queued actions run in the order they were asked for, each
//      re-checked just before it runs; one that is held again waits again.
//
//   3. A long operation may stop early instead of making the lock wait: after
//      every yield it asks ClosePending() (or its hold's ClosePending()) and,
//      when a close waits for it, finishes the record in hand, ends its save
//      cleanly and returns. Correctness never depends on this: the queued
//      close waits for the hold either way.
//
// An action queued under a name replaces an earlier queued action of the same
// name (the automatic lock asks every 15 seconds; it runs once).
//
// Example, a command with a prompt:
//
//   void MainFrame::OnDeleteRecord(wxCommandEvent&) {
//     CryptDBDocument* doc = ...;
//     CommandHold hold(doc);
//     if (wxMessageBox(...) != wxYES) return;   // a lock asked now waits
//     ... delete the records of doc ...
//   }                                           // the lock runs after this
//
// and the closer:
//
//   RunWhenFree("lock", nullptr, [this] { CloseAllDatabasesNow(...); });
#ifndef TULMORA_APPSERVICES_COMMAND_HOLD_H
#define TULMORA_APPSERVICES_COMMAND_HOLD_H

#include <functional>

class CommandHold {
 public:
  // Holds one document; null holds every document.
  explicit CommandHold(const void* document = nullptr);
  // Ends the hold; when it was the last in the way of a queued action, that
  // action is scheduled to run from the event loop.
  ~CommandHold();
  CommandHold(const CommandHold&) = delete;
  CommandHold& operator=(const CommandHold&) = delete;

  const void* document() const { return document_; }
  // True while a queued action waits for this hold's document (or for all).
  bool ClosePending() const;

 private:
  const void* document_;
};

// Runs action now when nothing holds target, else queues it as described
// above. target null means the action touches every document: any hold is in
// its way. name may be null (no coalescing). Returns true when the action ran
// at once, false when it was queued.
bool RunWhenFree(const char* name, const void* target, std::function<void()> action);

// True while any hold exists.
bool AnyCommandHeld();
// True while a hold protects document (a hold of every document counts). With
// a null document: the same as AnyCommandHeld.
bool IsCommandHeld(const void* document);
// True while a queued action waits for document (null: for anything).
bool ClosePending(const void* document = nullptr);
// Number of queued actions.
int PendingCloseCount();
// The name of the first queued action that waits for document (null: for
// anything): "" for one queued without a name, null when none waits.
const char* PendingCloseName(const void* document);
// True while an action queued under name waits.
bool IsQueued(const char* name);

namespace command_hold_testing {
// Drops every queued action without running it (holds still alive keep
// working). For test fixtures.
void Reset();
// Replaces how a run of queued actions is scheduled once the holds in its
// way are gone: the given function receives the step to run later. Null
// restores the default (wxApp::CallAfter, or at once without a wxApp).
void SetScheduler(std::function<void(std::function<void()>)> scheduler);
}  // namespace command_hold_testing

#endif  // TULMORA_APPSERVICES_COMMAND_HOLD_H
