/*
 * CreateDatabaseDocument builds the new document window and its grid, makes it current, and puts
 * the credential into its key and the current key. It then calls CreateDatabaseFile, which closes
 * any database the document held and hands the definition and hooks to MakeNewDatabase.
 * CreateDatabaseFile passes its failure text back through failure_text, so a failed creation shows
 * one box, and only after the window is closed. Every failure in CreateDatabaseDocument also
 * clears the credential from the settings buffer and the current key.
 */
#include "document/open/create_database_file.h"

#include <string>

#include <wx/app.h>
#include <wx/aui/tabmdi.h>
#include <wx/filename.h>
#include <wx/splitter.h>

#include "appservices/app_settings.h"
#include "appservices/command_hold.h"
#include "document/grid/crypt_db_grid.h"
#include "document/open/open_database_file.h"
#include "document/window/crypt_db_document.h"
#include "document/window/details_pane.h"
#include "document/window/open_documents.h"
#include "securedb/format/current_key.h"
#include "securedb/format/db_definition.h"
#include "securedb/saving/commit/crash_safe_save.h"
#include "securedb/saving/files/new_database.h"
#include "storage/file_utils.h"
#include "storage/program_message.h"

namespace {

// Shows text only when show is nonzero, so show_errors of 0 makes every box here silent.
void Box(int show, const char* text) {
  if (show) ProgramMessage(nullptr, text);
}

}  // namespace

gxObjectDatabase* CreateDatabaseFile(CryptDBDocument* document, const char* path,
                                     int show_errors, UString* failure_text) {
  // A null document, grid frame or path returns null with no box, whatever show_errors says.
  if (document == nullptr || document->grid_frame == nullptr || path == nullptr) return nullptr;
  DBDefinition& d = document->grid_frame->definition;
  // The database is unregistered while d.Database() still names it; CloseDatabase comes after.
  if (d.Database() != nullptr) {
    UnregisterOpenDatabase(d.Database());
    d.CloseDatabase();
  }
  // The data file takes the definition's data extension, whatever extension path had.
  const UString data_path = ReplaceExtension(UString(path), d.data_extension.c_str());
  // The base name without folder or extension: a data path ending in "Accounts.ehd" gives
  // "Accounts".
  const wxString name = wxFileName(wxString::FromUTF8(data_path.c_str())).GetName();
  NewDatabaseHooks hooks;
  hooks.on_write = &OnDatabaseWritten;
  hooks.on_save = &NotifyDatabaseChanged;
  hooks.save_context = document;
  UString failure;
  UString seal_failure;
  gxObjectDatabase* db =
      MakeNewDatabase(d, path, name.utf8_str().data(), hooks, failure, seal_failure);
  if (db == nullptr) {
    // With failure_text the caller shows the text, so no box is shown here even with show_errors
    // set.
    if (failure_text != nullptr) {
      *failure_text = failure;
    } else {
      Box(show_errors, failure.c_str());
    }
    return nullptr;
  }
  // The settings key buffer holds the key blob in place of the credential.
  ApplicationDefinition().key = d.key;
  // A seal failure does not fail the create: the database is still returned, and the failure is
  // only shown.
  if (!seal_failure.IsEmpty()) Box(show_errors, seal_failure.c_str());
  return db;
}

CryptDBDocument* CreateDatabaseDocument(wxAuiMDIParentFrame* parent, const char* path,
                                        const wxString& database_name,
                                        const SecureBuffer& credential) {
  // Every way out of a failed creation leaves no copy of the credential
  // behind: not in the settings key buffer (where the new-database dialog
  // leaves it), not as the current key.
  auto forget_credential = [&credential]() {
    SecureBuffer& buffer = ApplicationDefinition().key;
    // A separate buffer holding the same bytes is cleared here. If the buffer is the credential
    // itself, clearing it now would make the current-key comparison below run against cleared
    // bytes, so it is cleared last, at the line after.
    if (&buffer != &credential && buffer == credential) buffer.Clear();
    if (CurrentDatabaseKey() == credential) WipeCurrentDatabaseKey();
    if (&buffer == &credential) buffer.Clear();
  };
  if (path == nullptr) {
    forget_credential();
    return nullptr;
  }
  // Checked against the ".ehd" name before any window exists, so a refusal leaves nothing to
  // close.
  const UString refusal = NewDatabaseRefusal(ReplaceExtension(UString(path), ".ehd").c_str());
  if (!refusal.IsEmpty()) {
    ProgramMessage(nullptr, refusal.c_str());
    forget_credential();
    return nullptr;
  }
  auto* document = new CryptDBDocument(parent, wxTheApp != nullptr ? wxTheApp->GetAppDisplayName()
                                                                   : wxString("Tulmora"));
  ++TheOpenDocumentList().count;
  document->SetTitle(database_name);
  document->open_note = "New database";
  // Not unlocked at all: whoever made it may have chosen no credential
  // anyone knows (the last-user rule of Remove User counts on this).
  document->unlock_method = kUnlockMethodCreated;
  document->grid_frame = new CryptDBGrid(document, wxDefaultPosition, wxDefaultSize, document->splitter);
  document->SetGridWindow(document->grid_frame->grid);
  CommandHold hold(document->HoldId());
  // Kept so that a failure can make it current again and reinstall its key.
  CryptDBDocument* previous = TheOpenDocumentList().Current();
  TheOpenDocumentList().SetCurrent(document);
  DBDefinition& d = document->grid_frame->definition;
  d.key = credential;
  SetCurrentDatabaseKey(credential);

  UString failure;
  // show_errors is 1, but failure_text is given, so the box is left to this function.
  gxObjectDatabase* db = CreateDatabaseFile(document, path, 1, &failure);
  // Events run here, so the window may be closed meanwhile; IsOpenDocument is checked after this,
  // not before.
  wxYield();
  if (db == nullptr || !IsOpenDocument(document)) {
    TheOpenDocumentList().SetCurrent(previous);
    if (IsOpenDocument(document)) {
      d.WipeKey();
      document->Close(true);
    }
    forget_credential();
    // The current key was replaced at SetCurrentDatabaseKey, so the previous document's key is put
    // back.
    if (previous != nullptr && IsOpenDocument(previous)) previous->InstallKey();
    // Said once the window is gone: the one box of the failure.
    ProgramMessage(nullptr, failure.IsEmpty() ? "Error creating the database." : failure.c_str());
    return nullptr;
  }
  document->grid_frame->CreateRecordGrid();
  document->details_pane->BuildControlsLater();
  return document;
}
