/*
 * Gives the document layer its shared helpers: which documents are open, a watch that notices when
 * a document was freed, the active document with its key, the guard commands run on the active
 * database, the read-only refusal text, the undo-history question and the hooks the main window
 * fills. GetActiveDocument is what makes a document's key current, and CheckOpenDatabase calls it
 * first, so every check after it runs with the key of the database it touches. The guard then
 * checks the files, re-reads the headers, may offer a reload, and checks writability and the index
 * in that order, stopping with a message at the first failure.
 */
#include "document/window/open_documents.h"

#include <wx/defs.h>
#include <wx/aui/tabmdi.h>
#include <wx/msgdlg.h>

#include "appservices/command_hold.h"
#include "appservices/main_window_services.h"
#include "document/document_settings.h"
#include "document/grid/crypt_db_grid.h"
#include "document/open/changed_database_files.h"
#include "document/window/crypt_db_document.h"
#include "securedb/format/current_key.h"
#include "securedb/format/db_definition.h"
#include "storage/gx_btree.h"
#include "storage/program_message.h"

bool IsOpenDocument(const CryptDBDocument* document) {
  // Null counts as not open; otherwise the list is asked whether it holds that address.
  return document != nullptr && TheOpenDocumentList().Contains(document);
}

DocumentWatch::DocumentWatch(CryptDBDocument* document)
    : document_(document), window_(static_cast<wxWindow*>(document)) {}

CryptDBDocument* DocumentWatch::Get() const {
  // The weak reference goes null when the window is destroyed, so a new document built at the same
  // address does not pass for the old one even though the list holds that address.
  if (document_ == nullptr || window_.get() == nullptr || !IsOpenDocument(document_)) return nullptr;
  // A document in the middle of deletion, or one whose grid is gone, is not handed out either.
  if (document_->IsBeingDeleted() || document_->grid_frame == nullptr) return nullptr;
  return document_;
}

// The child comes from the given frame, else from the registered main window; with neither, child
// stays null, nothing matches and the current document is cleared.
CryptDBDocument* GetActiveDocument(wxAuiMDIParentFrame* frame) {
  OpenDocumentList& list = TheOpenDocumentList();
  wxAuiMDIChildFrame* child = nullptr;
  if (frame != nullptr) {
    child = frame->GetActiveChild();
  } else if (MainWindowServices* window = MainWindow()) {
    child = window->ActiveChild();
  }
  for (CryptDBDocument* document : list) {
    if (child == nullptr || static_cast<wxAuiMDIChildFrame*>(document) != child) continue;
    if (document->grid_frame != nullptr) SetCurrentDatabaseKey(document->grid_frame->definition.key);
    list.SetCurrent(document);
    return document;
  }
  list.SetCurrent(nullptr);
  return nullptr;
}

// The third argument is ignored; for example records_required 1 on a database whose first index
// has no keys ends with "The database index is empty" and 0.
int CheckOpenDatabase(int records_required, int write_required, int) {
  CryptDBDocument* document = GetActiveDocument();
  if (document == nullptr) {
    ProgramMessage(nullptr, "No database frame is currently open\n", " ", " ");
    return 0;
  }
  gxObjectDatabase* db = document->Database();
  if (document->grid_frame == nullptr || db == nullptr) {
    ProgramMessage(nullptr, "No database is currently open\n", " ", " ");
    return 0;
  }
  // Files that another program replaced, removed or cut short are checked
  // first: the header check below reads through the open files, which then
  // are not the database's any more.
  switch (CheckDocumentFiles(document)) {
    case DocumentFilesState::kUnchanged:
      break;
    case DocumentFilesState::kReloaded:
      // A reload may replace the database object, so db is fetched again before any use.
      db = document->Database();
      if (db == nullptr) return 0;
      break;
    case DocumentFilesState::kRefused:
    case DocumentFilesState::kClosed:
      return 0;
  }
  // Negative means the headers could not be read, positive that another process changed them, zero
  // that nothing changed.
  const int synced = db->SyncHeaders();
  if (synced < 0) {
    // The disk did not give the headers back: that is no change by another
    // process, and nothing can be read now.
    const char* reason = db->DataFileError() != 0 ? db->DataFileErrorMessage()
                                                  : db->IndexErrorMessage(0);
    UString text("The database could not be read: ");
    text << reason << "\n";
    StatusOut() << "ERROR: " << text;
    ProgramMessage(nullptr, text.c_str(), " ", " ");
    return 0;
  }
  if (synced > 0) {
    // The question lets events run: the document is held meanwhile, so a
    // lock asked for while it is open waits until the command has returned.
    CommandHold hold(document->HoldId());
    wxWindow* parent = MainWindow() != nullptr ? static_cast<wxWindow*>(MainWindow()->ParentFrame())
                                               : nullptr;
    wxMessageDialog ask(parent,
                        "The database has been modified by another process.\n"
                        "Do you wish to reload the database grid?\n",
                        "Program Message", wxYES_NO | wxICON_QUESTION | wxCENTRE);
    // Answering No keeps the grid as it is and the command still goes on.
    if (ask.ShowModal() == wxID_YES) document->grid_frame->Reload(0);
  }
  // Checked after the reload question, so it sees the definition as it stands after any reload.
  if (write_required && !document->grid_frame->definition.writable) {
    ProgramMessage(nullptr, ReadOnlyRefusal(document).c_str());
    return 0;
  }
  gxBtree* index = db->Index(0);
  if (records_required && (index == nullptr || index->NumKeys() == 0)) {
    ProgramMessage(nullptr, "The database index is empty\n", " ", " ");
    return 0;
  }
  return 1;
}

UString ReadOnlyRefusal(const CryptDBDocument* document) {
  UString text("The database ");
  const DBDefinition* d = document != nullptr ? document->Definition() : nullptr;
  // Without a document or definition the path is left out: a null document gives "The database is
  // open read-only. This change cannot be saved."
  if (d != nullptr) text << d->data_file_name << " ";
  text << "is open read-only";
  if (document != nullptr && !document->read_only_reason.IsEmpty()) {
    text << ", because " << document->read_only_reason;
  }
  text << ". This change cannot be saved.";
  return text;
}

bool ConfirmUndoHistoryClear(CryptDBDocument* document, const wxString& action) {
  // Nothing to ask about without a document, so the caller may go on.
  if (document == nullptr) return true;
  const UndoHistory& history = document->undo_history;
  if (history.UndoList().IsEmpty() && history.RedoList().IsEmpty()) return true;
  wxMessageDialog ask(document,
                      action + " cannot be undone, and it clears the undo history of this database."
                               "\n\nContinue?",
                      "Undo History", wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION);
  // The question lets events run: a lock asked for meanwhile waits for the
  // command that asked.
  CommandHold hold(document->HoldId());
  // Only Yes clears the history; any other way of closing the box returns false and leaves both
  // lists as they were.
  if (ask.ShowModal() != wxID_YES) return false;
  document->undo_history.Clear();
  return true;
}

DocumentWindowHooks& DocumentHooks() {
  // Made on first use and shared by every caller; members the main window never set stay empty.
  static DocumentWindowHooks hooks;
  return hooks;
}
