#include "document/open/changed_database_files.h"

#include <set>

#include <wx/msgdlg.h>

#include "appservices/command_hold.h"
#include "appservices/main_window_services.h"
#include "document/grid/crypt_db_grid.h"
#include "document/open/open_database_file.h"
#include "document/window/crypt_db_document.h"
#include "document/window/details_pane.h"
#include "document/window/open_documents.h"
#include "securedb/format/db_definition.h"
#include "securedb/format/key_blob.h"
#include "securedb/saving/commit/crash_safe_save.h"
#include "storage/program_message.h"

namespace {

std::vector<UString>& ClosedNotes() {
  static std::vector<UString> notes;
  return notes;
}

// Definitions whose grown file was noted already.
std::set<const DBDefinition*>& NotedGrowth() {
  static std::set<const DBDefinition*> noted;
  return noted;
}

void Status(const char* prefix, const UString& text) {
  if (MainWindow() != nullptr) StatusOut() << prefix << text << "\n";
}

// Keeps the database as this program has it open, once, when it is open
// for writing and its files are gone from their names. The sentence for
// the user about the copy (empty when none is kept).
UString KeepCopy(DBDefinition& d, const DatabaseFilesChange& change) {
  UString sentence;
  gxObjectDatabase* db = d.Database();
  if (db == nullptr || !d.writable || !change.FilesGone()) return sentence;
  UString kept = KeptDatabaseCopy(db->DataFile());
  if (kept.IsEmpty()) {
    UString reason;
    if (KeepOpenDatabaseCopy(db, kept, reason) == 0) {
      SetKeptDatabaseCopy(db->DataFile(), kept);
      Status("NOTE: ", UString("The database as this program had it open is kept as ") << kept);
    } else {
      sentence << " The database as this program had it open could not be kept as a copy: "
               << reason << ".";
      return sentence;
    }
  }
  sentence << " The database as this program had it open, with every change saved in it, is kept "
              "as "
           << kept << ".";
  return sentence;
}

void CloseDocument(CryptDBDocument* document) {
  if (document != nullptr && IsOpenDocument(document)) document->Close(true);
}

}  // namespace

DatabaseFilesChange DocumentFilesChange(CryptDBDocument* document) {
  DBDefinition* d = document != nullptr ? document->Definition() : nullptr;
  gxObjectDatabase* db = d != nullptr ? d->Database() : nullptr;
  if (db == nullptr || db->DataFile() == nullptr) return DatabaseFilesChange();
  if (FindOpenDatabaseEntry(db->DataFile()) != nullptr) {
    return CheckRegisteredDatabaseFiles(db->DataFile());
  }
  DatabaseFilesChange change = CheckDatabaseFiles(db);
  // A database open read-only may grow by another program's saves.
  if (change.change == gxFileAtName::kGrown) change = DatabaseFilesChange();
  return change;
}

DocumentFilesState CheckDocumentFiles(CryptDBDocument* document) {
  DBDefinition* d = document != nullptr ? document->Definition() : nullptr;
  if (d == nullptr || d->Database() == nullptr) return DocumentFilesState::kUnchanged;
  const DatabaseFilesChange change = DocumentFilesChange(document);
  if (change.change == gxFileAtName::kGrown) {
    if (NotedGrowth().insert(d).second) Status("NOTE: ", DatabaseFilesChangeText(change));
    return DocumentFilesState::kUnchanged;
  }
  if (!change.Stops()) return DocumentFilesState::kUnchanged;

  // The question lets events run: the document is held meanwhile, so a
  // lock asked for then waits until the command has returned.
  CommandHold hold(document->HoldId());
  UString text = DatabaseFilesChangeText(change);
  text << " Nothing more is written to it.";
  text << KeepCopy(*d, change);
  Status("WARNING: ", text);
  wxWindow* parent =
      MainWindow() != nullptr ? static_cast<wxWindow*>(MainWindow()->ParentFrame()) : nullptr;
  wxMessageDialog ask(parent,
                      wxString::FromUTF8(text.c_str()) +
                          "\n\nDo you wish to reload the database from the file now?",
                      "Program Message", wxYES_NO | wxICON_WARNING | wxCENTRE);
  DocumentWatch watch(document);
  const bool reload = ask.ShowModal() == wxID_YES;
  if (watch.Get() == nullptr) return DocumentFilesState::kClosed;
  if (!reload) return DocumentFilesState::kRefused;
  return ReloadDocumentDatabase(document) ? DocumentFilesState::kReloaded
                                          : DocumentFilesState::kClosed;
}

bool ReloadDocumentDatabase(CryptDBDocument* document) {
  DBDefinition* d = document != nullptr ? document->Definition() : nullptr;
  if (d == nullptr) return false;
  CommandHold hold(document->HoldId());
  DocumentWatch watch(document);
  const UString path = d->data_file_name;
  if (IsV2KeyBlob(d->key)) {
    UString reason;
    if (KeyOpensDatabaseFile(path.c_str(), d->key, reason) != 0) {
      UString text("The database could not be reloaded: the key it was unlocked with does not "
                   "open the file now at ");
      text << path << ". " << reason << ". The database is closed.";
      Status("ERROR: ", text);
      ProgramMessage(nullptr, text.c_str());
      if (watch.Get() != nullptr) {
        if (d->Database() != nullptr) {
          AbandonOpenDatabase(d->Database());
          d->CloseDatabase();
        }
        CloseDocument(document);
      }
      return false;
    }
  }
  if (d->Database() != nullptr) {
    AbandonOpenDatabase(d->Database());
    d->CloseDatabase();
  }
  NotedGrowth().erase(d);
  document->undo_history.Clear();
  CryptDBGrid* frame = document->grid_frame;
  frame->open_pass.reset();
  // The files now at the paths decide again whether it opens writable.
  d->writable = 1;
  if (OpenDatabaseFile(document, path.c_str(), 1, false) == nullptr || watch.Get() == nullptr) {
    if (watch.Get() != nullptr) {
      ProgramMessage(nullptr, "Error opening the database.");
      CloseDocument(document);
    }
    return false;
  }
  frame->Reload(0);
  if (watch.Get() == nullptr) return false;
  if (frame->grid != nullptr && frame->grid->GetNumberRows() > 0) {
    frame->grid->SetGridCursor(0, 0);
    document->details_pane->ShowRecord(0);
  }
  Status("", UString("Reloaded the database from ") << path);
  CheckIndexAfterOpen(document);
  return watch.Get() != nullptr;
}

bool CloseChangedDatabase(CryptDBDocument* document, UString& note) {
  note.Clear();
  DBDefinition* d = document != nullptr ? document->Definition() : nullptr;
  if (d == nullptr || d->Database() == nullptr) return false;
  const DatabaseFilesChange change = DocumentFilesChange(document);
  if (!change.Stops()) return false;
  note = DatabaseFilesChangeText(change);
  note << " The database was closed without writing anything more to it.";
  note << KeepCopy(*d, change);
  Status("WARNING: ", note);
  ClosedNotes().push_back(note);
  AbandonOpenDatabase(d->Database());
  NotedGrowth().erase(d);
  return true;
}

std::vector<UString> TakeClosedDatabaseNotes() {
  std::vector<UString> notes;
  notes.swap(ClosedNotes());
  return notes;
}
