#include "document/open/open_database_file.h"

#include <sys/stat.h>

#include <wx/app.h>
#include <wx/defs.h>
#include <wx/aui/tabmdi.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/splitter.h>

#include "app/base/main_window_services.h"
#include "document/document_settings.h"
#include "document/grid/crypt_db_grid.h"
#include "document/window/crypt_db_document.h"
#include "document/window/details_pane.h"
#include "document/window/open_documents.h"
#include "securedb/format/current_key.h"
#include "securedb/format/db_definition.h"
#include "securedb/format/key_blob.h"
#include "securedb/saving/crash_safe_save.h"
#include "securedb/saving/database_mac.h"
#include "securedb/saving/integrity_check.h"
#include "securedb/saving/lock_file.h"
#include "securedb/saving/object_database_open.h"
#include "securedb/saving/save_recovery.h"
#include "storage/file_utils.h"
#include "storage/program_message.h"
#include "storage/stored_text.h"

namespace {

bool FileExists(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0;
}

wxString BaseName(const UString& path) {
  wxFileName name(wxString::FromUTF8(path.c_str()));
  return name.GetName();
}

}  // namespace

void OnDatabaseWritten(void* definition) {
  if (definition != nullptr) static_cast<DBDefinition*>(definition)->MarkMacOutOfDate();
}

int NotifyDatabaseChanged(void* document) {
  return UpdateDatabaseMac(static_cast<CryptDBDocument*>(document));
}

int UpdateDatabaseMac(CryptDBDocument* document) {
  DBDefinition* d = document != nullptr ? document->Definition() : nullptr;
  if (d == nullptr || !d->MacOutOfDate() || d->Database() == nullptr || !IsV2KeyBlob(d->key) ||
      d->DataFile() == nullptr || !d->DataFile()->IsOpen()) {
    return 0;
  }
  d->Database()->Flush();
  UString message;
  const int result = WriteDatabaseMAC(d->DataFile(), d->key, message);
  d->ClearMacOutOfDate();
  if (result != 0) StatusOut() << "ERROR: Cannot update the database MAC: " << message << "\n";
  return result;
}

gxObjectDatabase* OpenDatabaseFile(CryptDBDocument* document, const char* path, int show_errors) {
  if (document == nullptr || document->grid_frame == nullptr || path == nullptr) return nullptr;
  DBDefinition& d = document->grid_frame->definition;
  const UString data_path = ReplaceExtension(UString(path), d.data_extension.c_str());
  const UString index_path = ReplaceExtension(UString(path), d.index_extension.c_str());
  d.data_file_name = data_path;
  d.index_file_name = index_path;
  const wxString base_name = BaseName(data_path);
  if (d.Database() != nullptr) {
    UnregisterOpenDatabase(d.Database());
    d.CloseDatabase();
  }
  if (!FileExists(data_path.c_str())) {
    if (show_errors) ProgramMessage(nullptr, "The database file does not exist", " ", " ");
    return nullptr;
  }

  DatabaseOpenLock lock;
  const int recovery = lock.Prepare(data_path.c_str());
  if (lock.LockResult() == kLockHeldElsewhere) {
    StatusOut() << "WARNING: " << lock.LockText() << ", it is opened read-only" << "\n";
  }
  if (!lock.RecoveryText().IsEmpty()) {
    StatusOut() << (recovery == 0 ? "NOTE: " : "WARNING: ") << lock.RecoveryText() << "\n";
  }
  if (recovery < 0) {
    if (show_errors) ProgramMessage(nullptr, lock.RecoveryText().c_str(), " ", " ");
    return nullptr;
  }

  UString error;
  gxObjectDatabase* db = nullptr;
  if (lock.MayOpenWritable()) {
    wxYield();
    db = OpenObjectDatabase(data_path.c_str(), index_path.c_str(), 2, error);
  }
  if (db == nullptr) {
    wxYield();
    db = OpenObjectDatabase(data_path.c_str(), index_path.c_str(), 0, error);
    if (db == nullptr) {
      if (show_errors) ProgramMessage(nullptr, error.c_str(), " ", " ");
      return nullptr;
    }
    d.writable = 0;
  }
  if (db->IndexCreated(0)) {
    // A missing index is rebuilt by the database file commands; here the
    // open stops.
    delete db;
    if (show_errors) ProgramMessage(nullptr, "The index file was not rebuilt!\n", " ", " ");
    return nullptr;
  }
  d.SetDatabase(db);
  if (d.writable) RegisterOpenDatabase(db, data_path.c_str(), &NotifyDatabaseChanged, document);
  lock.Release();

  if (IsV2KeyBlob(d.key)) {
    UString reason;
    if (CheckDatabaseIntegrity(db, d.key, reason) != 0) {
      StatusOut() << "WARNING: Integrity check failed for " << data_path << ": " << reason << "\n";
      bool accepted = false;
      wxMessageDialog ask(nullptr,
                          wxString::FromUTF8(reason.c_str()) + "\n\n" +
                              "The database may have been tampered with. Do not accept it unless you know "
                              "why it changed, for example this program stopped while saving a change.\n\n"
                              "Accept the current contents and re-seal the database?",
                          "Database Integrity Warning", wxYES_NO | wxNO_DEFAULT | wxICON_WARNING);
      if (ask.ShowModal() == wxID_YES && d.writable) {
        UString message;
        if (WriteDatabaseMAC(db->DataFile(), d.key, message) == 0) {
          StatusOut() << "WARNING: The user accepted the current contents of " << data_path
                      << " after an integrity warning and the database was re-sealed" << "\n";
          accepted = true;
        } else {
          ProgramMessage(nullptr, message.c_str(), " ", " ");
        }
      } else {
        StatusOut() << "The database was not opened" << "\n";
      }
      if (!accepted) {
        UnregisterOpenDatabase(db);
        d.CloseDatabase();
        return nullptr;
      }
    }
  }

  db->DataFile()->SetChangeCallback(&OnDatabaseWritten, &d);
  CurrentKeyGuard key_scope(d.key);
  const wxScopedCharBuffer base_utf8 = base_name.utf8_str();
  if (!d.config.Read(db->DataFile())) {
    d.config.SetDefaults();
    d.config.SetCheckText(base_utf8.data());
    d.config.SetDocumentName(base_utf8.data());
  } else {
    d.config.Sanitize();
    if (d.config.print_document_name.IsNull()) d.config.SetDocumentName(base_utf8.data());
  }
  return db;
}

CryptDBDocument* OpenDocumentWindow(wxAuiMDIParentFrame* parent, const char* path,
                                    const SecureBuffer& key, const wxString& open_note) {
  auto* document = new CryptDBDocument(parent, wxTheApp != nullptr ? wxTheApp->GetAppDisplayName()
                                                                   : wxString("Tulmora"));
  ++TheOpenDocumentList().count;
  document->grid_frame = new CryptDBGrid(document, wxDefaultPosition, wxDefaultSize, document->splitter);
  document->SetGridWindow(document->grid_frame->grid);
  DBDefinition& d = document->grid_frame->definition;
  d.key = key;
  SetCurrentDatabaseKey(key);
  document->open_note = open_note;
  CryptDBDocument* previous = TheOpenDocumentList().Current();
  TheOpenDocumentList().SetCurrent(document);

  gxObjectDatabase* db = OpenDatabaseFile(document, path, 1);
  if (db == nullptr) {
    ProgramMessage(nullptr, "Error opening the database.", " ", " ");
    TheOpenDocumentList().SetCurrent(previous);
    document->Close(true);
    return nullptr;
  }
  const int count = document->grid_frame->CreateRecordGrid();

  // Title: the check text of the settings record, with the file's name
  // when the file was renamed since.
  wxString check;
  {
    CurrentKeyGuard key_scope(d.key);
    SecureBuffer text;
    if (d.config.check_cell.GetText(text) == kCellHasText && text.length() > 0) {
      check = DecodeStoredText(reinterpret_cast<const char*>(text.data()), text.length());
    }
  }
  wxFileName file(wxString::FromUTF8(d.data_file_name.c_str()));
  wxString title;
  if (check.empty()) {
    title = file.GetFullName();
  } else if (!file.GetName().empty() && file.GetName() != check) {
    title = check + " (" + file.GetFullName() + ")";
  } else {
    title = check;
  }
  document->SetTitle(title);
  document->Show();
  document->Maximize();

  wxGrid* grid = document->grid_frame->grid;
  grid->ClearGrid();
  document->grid_frame->ForceRefresh();
  if (count > 0) document->grid_frame->LoadAllRecords(count);
  if (!IsOpenDocument(document)) return nullptr;
  if (grid->GetNumberRows() > 0) {
    grid->SetFocus();
    grid->SetGridCursor(0, 0);
    document->details_pane->ShowRecord(0);
  }
  long checked = 0;
  long missing = 0;
  if (CheckIndexConsistency(db, d.key, checked, missing) == 0 && missing > 0) {
    StatusOut() << "WARNING: " << missing << " of " << checked
                << " records cannot be found by their title; rebuild the index" << "\n";
  }
  return document;
}
