// One undoable action and one crash-safe save around an operation that
// changes many records (the CSV import, the merge): each record change
// inside it has its own inner save, joined to the outer one, and one undo
// step merged into the action, so that the database holds the whole
// operation or none of it after a crash, and one Undo reverts all of it.
#ifndef TULMORA_OUTPUT_EXCHANGE_BATCH_CHANGE_SCOPE_H
#define TULMORA_OUTPUT_EXCHANGE_BATCH_CHANGE_SCOPE_H

#include "output/exchange/exchange_host.h"
#include "securedb/undo/undo_history.h"
#include "storage/gx_database.h"
#include "storage/ustring.h"

// Ends a crash-safe save of data; when that fails, writes "ERROR: " + "The
// change could not be saved: " + the reason to the status window and shows
// the text without "ERROR: " in a message box. 0, or -1 on failure.
int EndSaveAndReport(gxDatabase* data, ExchangeHost& host);

// What the status window says once an operation stopped by the database's
// closing was undone (Cancel): the operation ("merge") and what it did
// ("merged"), how many of its units ("record") it had changed, and whether
// the undo failed.
UString StoppedOperationUndoneLine(const char* operation, const char* done, int count,
                                   const char* unit, bool undo_failed);

class BatchChangeScope {
 public:
  // Opens the action description in the history (may be null) and the
  // outer crash-safe save on data.
  BatchChangeScope(UndoHistory* history, gxDatabase* data, ExchangeHost& host,
                   const char* description);
  // End, when not ended before.
  ~BatchChangeScope();
  BatchChangeScope(const BatchChangeScope&) = delete;
  BatchChangeScope& operator=(const BatchChangeScope&) = delete;

  // The result of BeginDatabaseSave: 0, or -1 when the save cannot be made
  // crash-safe (GetSaveErrorText says why; it still has to be ended).
  int BeginResult() const { return begin_result_; }
  // Closes the action (one undo step when it holds any change) and ends the
  // outer save with EndSaveAndReport. Once; 0 or -1.
  int End();
  // Undoes the whole operation instead (once, in place of End): the open
  // action is discarded and the outer save rolled back, so the database is
  // left as it was before the scope. Nothing is reported. 0, or -1 when the
  // save could not be undone (RollBackDatabaseSave).
  int Cancel();

 private:
  UndoHistory* history_;
  gxDatabase* data_;
  ExchangeHost& host_;
  int begin_result_ = 0;
  bool ended_ = false;
};

#endif  // TULMORA_OUTPUT_EXCHANGE_BATCH_CHANGE_SCOPE_H
