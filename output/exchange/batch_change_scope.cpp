/*
 * Ends a crash-safe save and reports it, and runs BatchChangeScope, which pairs one undo action
 * with one outer save. The constructor opens both. After that, only the first call of End or
 * Cancel has any effect, because ended_ guards them. The destructor calls End, so a scope left
 * with neither call is still ended and reported. StoppedOperationUndoneLine builds the status text
 * shown after a Cancel.
 */
#include "output/exchange/batch_change_scope.h"

#include "securedb/saving/commit/crash_safe_save.h"

int EndSaveAndReport(gxDatabase* data, ExchangeHost& host) {
  const int ended = EndDatabaseSave(data);
  UString path, reason;
  // The write-back failure is checked before the end result, so one save can report both a
  // write-back failure and a failed end.
  if (TakeSaveWriteBackFailure(&path, &reason)) {
    // Saved, in the journal: said so, and kept.
    const UString text = SaveWriteBackFailureText(path, reason);
    UString line("ERROR: ");
    line << text;
    host.StatusLine(line);
    host.ShowMessage(text);
  }
  if (ended == 0) return 0;
  UString text("The change could not be saved: ");
  text << GetSaveErrorText();
  UString line("ERROR: ");
  line << text;
  host.StatusLine(line);
  host.ShowMessage(text);
  return -1;
}

BatchChangeScope::BatchChangeScope(UndoHistory* history, gxDatabase* data, ExchangeHost& host,
                                   const char* description)
    : history_(history), data_(data), host_(host) {
  if (history_ != nullptr) history_->BeginAction(UString(description));
  begin_result_ = BeginDatabaseSave(data_);
}

BatchChangeScope::~BatchChangeScope() { End(); }

int BatchChangeScope::End() {
  if (ended_) return 0;
  ended_ = true;
  if (history_ != nullptr) history_->EndAction();
  return EndSaveAndReport(data_, host_);
}

int BatchChangeScope::Cancel() {
  // A Cancel after End, or a second Cancel, returns -1 and changes nothing. An End after Cancel
  // returns 0 silently.
  if (ended_) return -1;
  ended_ = true;
  if (history_ != nullptr) history_->DiscardOpenAction();
  return RollBackDatabaseSave(data_);
}

UString StoppedOperationUndoneLine(const char* operation, const char* done, int count,
                                   const char* unit, bool undo_failed) {
  UString line(undo_failed ? "ERROR: the " : "The ");
  // For ("merge", "merged", 3, "record", false) this gives "The merge was undone: 3 records had
  // been merged, and the database is as it was before the merge." A count of 1 drops the "s".
  line << operation << (undo_failed ? " could not be undone: " : " was undone: ") << count << " "
       << unit << (count == 1 ? "" : "s") << " had been " << done << ", and the database is ";
  if (undo_failed) {
    line << "not known to be as it was.";
  } else {
    line << "as it was before the " << operation << ".";
  }
  return line;
}
