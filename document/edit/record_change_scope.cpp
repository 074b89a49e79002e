#include "document/edit/record_change_scope.h"

#include "appservices/command_hold.h"
#include "appservices/main_window_services.h"
#include "appservices/save_write_back_report.h"
#include "document/grid/crypt_db_grid.h"
#include "document/open/changed_database_files.h"
#include "document/window/crypt_db_document.h"
#include "document/window/open_documents.h"
#include "securedb/saving/commit/crash_safe_save.h"
#include "storage/program_message.h"

namespace {
RecordAccessEventWriter g_event_writer = nullptr;
}  // namespace

void SetRecordAccessEventWriter(RecordAccessEventWriter writer) { g_event_writer = writer; }

int EndSaveAndReport(gxDatabase* database) {
  const int ended = EndDatabaseSave(database);
  // A change in the journal that did not reach the database file is saved
  // all the same: said so, and the caller keeps it (its undo step too).
  ReportSaveWriteBackFailure();
  if (ended == 0) return 0;
  // Files another program took: what this program saved is kept, and the
  // note for the next start written, before any box is shown.
  for (CryptDBDocument* document : TheOpenDocumentList()) {
    gxObjectDatabase* db = document->Database();
    if (db == nullptr || db->DataFile() != database) continue;
    if (DocumentFilesChange(document).Stops()) KeepChangedDatabaseCopy(document, nullptr);
    break;
  }
  UString text("The change could not be saved: ");
  text.Append(GetSaveErrorText().c_str());
  if (MainWindow() != nullptr) StatusOut() << "ERROR: " << text << "\n";
  ProgramMessage(nullptr, text.c_str(), " ", " ");
  return -1;
}

RecordChangeScope::~RecordChangeScope() {
  before_.Clear();
  if (save_database_ != nullptr) {
    EndDatabaseSave(save_database_);
    save_database_ = nullptr;
  }
  before_.Clear();
}

void RecordChangeScope::Begin(CryptDBDocument* document, const UString& title) {
  document_ = document;
  existed_before_ = 0;
  gxObjectDatabase* db = document != nullptr ? document->Database() : nullptr;
  if (db == nullptr) return;
  if (save_database_ == nullptr) {
    save_database_ = db->DataFile();
    BeginDatabaseSave(save_database_);
  }
  existed_before_ = LookUpRecord(db, document->grid_frame->definition.key, title, before_) ? 1 : 0;
}

int RecordChangeScope::End(const UString& title, const char* event_name) {
  gxObjectDatabase* db = document_ != nullptr ? document_->Database() : nullptr;
  if (db == nullptr) return 0;
  // The failure report below is a message box: a lock asked meanwhile waits
  // until the document is no longer used here.
  CommandHold hold(document_->HoldId());
  UndoHistory& history = document_->undo_history;
  const UndoAction* latest = history.UndoList().head();
  const bool own_step = history.OpenAction() == nullptr;
  history.RecordChange(db, document_->grid_frame->definition.key, existed_before_, before_, title);
  const bool step_added = own_step && history.UndoList().head() != latest;
  before_.Clear();
  if (event_name != nullptr && g_event_writer != nullptr) g_event_writer(document_, event_name, title);
  if (save_database_ == nullptr) return 0;
  const int result = EndSaveAndReport(save_database_);
  save_database_ = nullptr;
  if (result == 0) return 0;
  // Not committed: the database holds what it held before the change.
  if (step_added) history.DropLatestAction();
  // Files that another program replaced or cut short are not read again:
  // the user may reload the database from its paths instead.
  if (DocumentFilesChange(document_).Stops()) {
    CheckDocumentFiles(document_);
    return -1;
  }
  if (document_->grid_frame != nullptr) document_->grid_frame->Reload(0);
  return -1;
}
